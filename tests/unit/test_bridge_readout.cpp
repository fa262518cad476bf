// The gain readout: group decoding, rounding, and what each shape of "eqGain" gives.
#include "bridge/obAsusEQ.h"
#include "platform/Errors.h"
#include "platform/sim/SimCard.h"
#include "platform/sim/SimSleeper.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace orv {
namespace {

struct Rig {
    explicit Rig(TSimCardConfig config = {}) : card(std::move(config)) {}
    TSimCard card;
    TSimSleeper sleeper{TSimSleeper::TMode::Virtual};
    TSimMessagePump pump;
    TAsusEq eq{card, card, sleeper, pump};
};

std::vector<std::uint8_t> Bytes(std::size_t n, std::uint8_t fill = 0) { return std::vector<std::uint8_t>(n, fill); }

TEST(BridgeReadout, GroupDecodingAndRounding) {
    struct Case {
        std::array<std::uint8_t, 4> group;
        std::int32_t decoded;
        std::int32_t stored;
    };
    const Case cases[] = {
        {{0x00, 0x00, 0x08, 0x00}, 8, 8},
        {{0x00, 0x00, 0xF8, 0xFF}, -8, -8},
        {{0x00, 0x00, 0x0C, 0x00}, 12, 12},
        {{0x00, 0x00, 0xEC, 0xFF}, -20, -20},
        {{0x00, 0x00, 0x07, 0x00}, 7, 8},
        {{0x00, 0x00, 0xFA, 0xFF}, -6, -4},
        {{0x00, 0x00, 0x02, 0x00}, 2, 0},
        {{0x00, 0x00, 0xFE, 0xFF}, -2, 0},
        {{0x00, 0x00, 0xFD, 0xFF}, -3, -4},
        {{0x12, 0x34, 0x56, 0xFF}, -170, -168},  // first two bytes ignored when g3 is 255
        {{0x00, 0x00, 0x00, 0xFE}, 65024, 65024},  // only 255 marks a negative value
        {{0x01, 0x00, 0x00, 0x00}, 16777216, 16777216},
        {{0x00, 0x80, 0x08, 0x00}, 8388616, 8388616},
        {{0x80, 0x00, 0x00, 0x00}, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::min()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "decoded " << c.decoded);
        EXPECT_EQ(TAsusEq::DecodeGainGroup(c.group.data()), c.decoded);
        // Through a whole readout too, with the group in each band's place in turn.
        for (std::size_t band : {std::size_t{0}, std::size_t{4}, std::size_t{9}}) {
            auto raw = Bytes(40);
            std::copy(c.group.begin(), c.group.end(), raw.begin() + static_cast<std::ptrdiff_t>(4 * band));
            TSimCardConfig config;
            config.rawEqGain = raw;
            Rig rig(config);
            ASSERT_EQ(rig.eq.Init(), TEqStatus::Ok);
            TGainLevel expected;
            expected[band] = c.stored;
            EXPECT_EQ(rig.eq.Gain(), expected) << "band " << band;
        }
    }
}

TEST(BridgeReadout, RoundGainTable) {
    const std::pair<std::int32_t, std::int32_t> cases[] = {
        {8, 8},   {-12, -12}, {5, 4},   {6, 4},   {2, 0},  {7, 8},  {3, 4},  {-5, -4}, {-6, -4},
        {-2, 0},  {-7, -8},   {-3, -4}, {1, 0},   {-1, 0}, {0, 0},  {10, 8}, {-10, -8},
        {std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::min()},
        {std::numeric_limits<std::int32_t>::min() + 3, std::numeric_limits<std::int32_t>::min() + 4},
        // Nearest multiple upward would overflow: the largest representable one instead.
        {std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::max() - 3},
    };
    for (const auto& [value, rounded] : cases) EXPECT_EQ(TAsusEq::RoundGain(value), rounded) << value;
}

TEST(BridgeReadout, BeforeDiscoveryMinus255TouchesNoKey) {
    Rig rig;
    EXPECT_FALSE(rig.eq.ReadEqGain());
    EXPECT_EQ(rig.card.KeyOpenCount(), 0u);
    EXPECT_EQ(rig.eq.Gain(), TGainLevel{});
}

// Each shape of the value after a good first readout: the result, and Gain untouched on
// every failure.
TEST(BridgeReadout, ValueShapeTable) {
    enum class Expect { Ok, Status, InvalidType, DataRead };
    struct Case {
        const char* name;
        std::function<void(TSimCard&)> change;
        Expect expect;
        TEqStatus status;
    };
    const Case cases[] = {
        {"39 bytes", [](TSimCard& c) { c.SetEqGainRaw(Bytes(39), TRegValueType::Binary); }, Expect::Status, TEqStatus::EqGainShort},
        {"20 bytes", [](TSimCard& c) { c.SetEqGainRaw(Bytes(20), TRegValueType::Binary); }, Expect::Status, TEqStatus::EqGainShort},
        {"1 byte", [](TSimCard& c) { c.SetEqGainRaw(Bytes(1), TRegValueType::Binary); }, Expect::Status, TEqStatus::EqGainShort},
        {"empty", [](TSimCard& c) { c.SetEqGainRaw({}, TRegValueType::Binary); }, Expect::Status, TEqStatus::EqGainEmpty},
        {"missing", [](TSimCard& c) { c.RemoveEqGain(); }, Expect::Status, TEqStatus::EqGainEmpty},
        {"Settings deleted", [](TSimCard& c) { c.RemoveSettingsKey(); }, Expect::Status, TEqStatus::CardKeyUnopenable},
        {"41 bytes", [](TSimCard& c) { c.SetEqGainRaw(Bytes(41), TRegValueType::Binary); }, Expect::InvalidType, TEqStatus::Ok},
        {"REG_DWORD", [](TSimCard& c) { c.SetEqGainDword(); }, Expect::InvalidType, TEqStatus::Ok},
        {"REG_SZ", [](TSimCard& c) { c.SetEqGainRaw(Bytes(40, 0x30), TRegValueType::Sz); }, Expect::InvalidType, TEqStatus::Ok},
        {"REG_EXPAND_SZ", [](TSimCard& c) { c.SetEqGainRaw(Bytes(40, 0x30), TRegValueType::ExpandSz); },
         Expect::InvalidType, TEqStatus::Ok},
        {"unreadable data", [](TSimCard& c) { c.SetDataReadFails(true); }, Expect::DataRead, TEqStatus::Ok},
        {"REG_NONE 40", [](TSimCard& c) { c.SetEqGainRaw(Bytes(40, 0x04), TRegValueType::None); }, Expect::Ok, TEqStatus::Ok},
        {"REG_MULTI_SZ 40", [](TSimCard& c) { c.SetEqGainRaw(Bytes(40, 0x04), TRegValueType::MultiSz); }, Expect::Ok,
         TEqStatus::Ok},
        {"REG_QWORD 40", [](TSimCard& c) { c.SetEqGainRaw(Bytes(40, 0x04), TRegValueType::Qword); }, Expect::Ok, TEqStatus::Ok},
    };
    // 04 04 04 04 decodes to 0x04040404, which rounds to itself.
    TGainLevel fours;
    for (std::size_t b = 0; b < kBandCount; ++b) fours[b] = 0x04040404;

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TSimCardConfig config;
        config.gains = {8, -4, 0, 20, -20, 4, 0, 0, 12, -8};
        Rig rig(config);
        ASSERT_EQ(rig.eq.Init(), TEqStatus::Ok);
        const TGainLevel before = rig.eq.Gain();
        c.change(rig.card);
        switch (c.expect) {
            case Expect::Ok:
                EXPECT_TRUE(rig.eq.ReadEqGain());
                EXPECT_EQ(rig.eq.Gain(), fours);
                break;
            case Expect::Status:
                EXPECT_FALSE(rig.eq.ReadEqGain());
                // Init passes the readout's code on, with the rest of discovery in place.
                EXPECT_EQ(rig.eq.Init(), c.status);
                EXPECT_TRUE(rig.eq.AsusMixerPresent());
                break;
            case Expect::InvalidType:
                try {
                    rig.eq.ReadEqGain();
                    ADD_FAILURE() << "no error raised";
                } catch (const InvalidDataTypeError& e) {
                    EXPECT_STREQ(e.what(), "Invalid data type for 'eqGain'");
                }
                break;
            case Expect::DataRead:
                try {
                    rig.eq.ReadEqGain();
                    ADD_FAILURE() << "no error raised";
                } catch (const DataReadError& e) {
                    EXPECT_STREQ(e.what(), "Failed to get data for 'eqGain'");
                }
                break;
        }
        if (c.expect != Expect::Ok) {
            EXPECT_EQ(rig.eq.Gain(), before);
        }
        EXPECT_EQ(rig.card.OpenKeysNow(), 0u);  // the reader is released on every path
    }
}

TEST(BridgeReadout, InitReturnsTheReadoutCodeAndKeepsEarlierGains) {
    TSimCardConfig config;
    config.rawEqGain = Bytes(20);
    Rig rig(config);
    TGainLevel earlier;
    earlier.b1K = 12;
    rig.eq.SetGain(earlier);
    EXPECT_EQ(rig.eq.Init(), TEqStatus::EqGainShort);
    EXPECT_TRUE(rig.eq.AsusMixerPresent());
    EXPECT_NE(rig.eq.BandWindow(9), 0u);
    EXPECT_EQ(rig.eq.Gain(), earlier);
}

TEST(BridgeReadout, RaisedErrorFromInitPassesThrough) {
    TSimCardConfig config;
    config.rawEqGain = Bytes(41);
    Rig rig(config);
    EXPECT_THROW(rig.eq.Init(), InvalidDataTypeError);
    EXPECT_EQ(rig.card.OpenKeysNow(), 0u);
}

}  // namespace
}  // namespace orv
