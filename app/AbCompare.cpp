#include "app/AbCompare.h"

namespace orv {

TAbSide AbSideFor(const TAbRequest& request, TAbSide now) {
    switch (request.which) {
    case TAbRequest::TWhich::A:
        return TAbSide::A;
    case TAbRequest::TWhich::B:
        return TAbSide::B;
    case TAbRequest::TWhich::Toggle:
        break;
    }
    return now == TAbSide::A ? TAbSide::B : TAbSide::A;
}

TAbGains AbGainsFor(double differenceLu, bool matched) {
    if (!matched) return {};
    return differenceLu > 0 ? TAbGains{.a = -differenceLu, .b = 0} : TAbGains{.a = 0, .b = differenceLu};
}

std::string_view AbSideName(TAbSide side) { return side == TAbSide::A ? "A" : "B"; }

}  // namespace orv
