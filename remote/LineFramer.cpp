#include "remote/LineFramer.h"

namespace orv {

void TLineFramer::Append(std::string_view bytes) {
    // Taken lines are dropped only when more arrives, so a burst of lines costs one move.
    fInput.erase(0, fStart);
    fStart = 0;
    fInput.append(bytes);
}

TLineFramer::TResult TLineFramer::Next(std::string& line) {
    const std::size_t lf = fInput.find('\n', fStart);
    if (lf == std::string::npos) {
        // No LF yet: past the limit the line can no longer be valid.
        return Pending() > fMaxLineLength ? TResult::TooLong : TResult::NeedMore;
    }
    if (lf - fStart > fMaxLineLength) return TResult::TooLong;
    line.assign(fInput, fStart, lf - fStart);
    fStart = lf + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (fStart == fInput.size()) Clear();
    return TResult::Line;
}

void TLineFramer::Clear() {
    std::string().swap(fInput);
    fStart = 0;
}

}  // namespace orv
