// The "eqGain" decoder and rounding, and the whole readout over a simulated card that holds
// the fuzzer's bytes as the value, of any length and registry type.
#include "bridge/obAsusEQ.h"
#include "platform/Errors.h"
#include "platform/sim/SimCard.h"
#include "platform/sim/SimSleeper.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

[[noreturn]] void Fault(const char* what) {
    std::fprintf(stderr, "eqGain: %s\n", what);
    std::abort();
}

// Four bytes g0 g1 g2 g3, read most significant first as g0 g1 g3 g2; g3 = 255 sets the
// upper 24 bits.
std::int64_t ReferenceDecode(const std::uint8_t* g) {
    const std::uint32_t high = g[3] == 0xFF ? 0xFFFFu : (std::uint32_t{g[0]} << 8 | g[1]);
    const std::uint32_t bits = high << 16 | std::uint32_t{g[3]} << 8 | g[2];
    return static_cast<std::int32_t>(bits);
}

// The nearest multiple of 4, a tie going toward zero; one that leaves the 32-bit range
// comes back by one step.
std::int64_t ReferenceRound(std::int64_t v) {
    std::int64_t below = v - ((v % 4) + 4) % 4;  // floor to a multiple of 4
    std::int64_t above = below == v ? v : below + 4;
    std::int64_t result;
    if (v - below < above - v) result = below;
    else if (above - v < v - below) result = above;
    else result = (below < 0 ? -below : below) < (above < 0 ? -above : above) ? below : above;
    if (result > INT32_MAX) result -= 4;
    return result;
}

const orv::TRegValueType kTypes[] = {orv::TRegValueType::Binary, orv::TRegValueType::None,
                                    orv::TRegValueType::Sz,     orv::TRegValueType::ExpandSz,
                                    orv::TRegValueType::Dword,  orv::TRegValueType::MultiSz,
                                    orv::TRegValueType::Qword};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Every four-byte window, decoded and rounded against the reference.
    for (std::size_t i = 0; i + 4 <= size; ++i) {
        const std::int32_t decoded = orv::TAsusEq::DecodeGainGroup(data + i);
        if (decoded != ReferenceDecode(data + i)) Fault("decode differs");
        const std::int32_t rounded = orv::TAsusEq::RoundGain(decoded);
        if (rounded != ReferenceRound(decoded) || rounded % 4 != 0) Fault("rounding differs");
    }
    if (size < 1) return 0;

    // The readout: first byte the value's type, the rest its bytes.
    const orv::TRegValueType type = kTypes[data[0] % std::size(kTypes)];
    orv::TSimCardConfig config;
    config.rawEqGain = std::vector<std::uint8_t>(data + 1, data + size);
    config.eqGainType = type;
    orv::TSimCard card(config);
    orv::TSimSleeper sleeper(orv::TSimSleeper::TMode::Virtual);
    orv::TSimMessagePump pump;
    orv::TAsusEq eq(card, card, sleeper, pump);
    const std::size_t n = size - 1;
    const bool stringLike = type == orv::TRegValueType::Sz || type == orv::TRegValueType::ExpandSz ||
                            type == orv::TRegValueType::Dword;
    orv::TEqStatus code = orv::TEqStatus::Ok;
    bool raised = false;
    try {
        code = eq.Init();
    } catch (const orv::InvalidDataTypeError&) {
        raised = true;
    }
    if (stringLike || n > orv::kEqGainSize) {
        if (!raised) Fault("a value of the wrong type or size was read");
        if (card.OpenKeysNow() != 0) Fault("a registry key stayed open");
        return 0;
    }
    if (raised) Fault("a readable value raised");
    const orv::TEqStatus expected = n == 0                    ? orv::TEqStatus::EqGainEmpty
                                    : n < orv::kEqGainSize ? orv::TEqStatus::EqGainShort
                                                           : orv::TEqStatus::Ok;
    if (code != expected) Fault("wrong status code");
    if (code == orv::TEqStatus::Ok) {
        for (std::size_t band = 0; band < orv::kBandCount; ++band) {
            if (eq.Gain()[band] != ReferenceRound(ReferenceDecode(data + 1 + 4 * band))) Fault("gain differs");
        }
    }
    if (card.OpenKeysNow() != 0) Fault("a registry key stayed open");
    return 0;
}
