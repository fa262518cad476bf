// What the simulated card shows: which control panels run, the band gains, the shape of the
// driver's registry keys and the faults present from the start.
//
// Text form (ParseSimCardConfig, also the ORVATONE_SIM environment variable): pairs
// `key=value` separated by ';'. Blanks around keys and values are ignored; keys are
// lower case. An unknown key or a bad value throws std::invalid_argument.
//
//   model=D2X | D2 | STX | none     Audio Center title(s) shown; several joined by '+'
//                                    (e.g. D2+STX), in top-to-bottom window order.
//   gains=g1,…,g10                   initial band gains, 30 Hz … 16 kHz (default all 0)
//   eqgain=<hex bytes> | missing     raw "eqGain" bytes of any length instead of `gains`
//                                    (e.g. eqgain=00000800 …; "eqgain=" is an empty value)
//   eqgain_type=binary | none | sz | expand_sz | dword | multi_sz | qword | <number>
//   step=N                           gain change per click (default 4, > 0)
//   min=N, max=N                     the card's range (default -20, 20; -256 <= min <= max <= 32767)
//   devices=item,item,…              device subkeys in enumeration order; an item is
//                                    `name:driver` (REG_SZ "Driver"), `name` (no "Driver"),
//                                    `name:!locked` (cannot be opened) or `name:!dword`
//                                    ("Driver" of type REG_DWORD). Default: 0000:cmudaxp.sys
//   card=name                        the device subkey that holds "Settings\eqGain"
//                                    (default: the first openable device whose Driver is "cmudaxp.sys")
//   settings=0|1                     whether the card's "Settings" key exists (default 1)
//   class_key=0|1                    whether the class key exists (default 1)
//   missing_step=N                   the window of walk step N (1–19) does not exist
//   appear_after=N                   the Audio Center's windows exist only from the (N+1)th
//                                    discovery attempt on; an attempt is counted each time
//                                    the class key is opened.
//
// Example: model=D2;gains=8,-4,0,20,-20,4,0,0,12,-8;step=4;min=-20;max=20;appear_after=3
#pragma once

#include "platform/PlatformTypes.h"
#include "platform/Registry.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace orv {

inline constexpr std::size_t kSimBandCount = 10;
// The walk from the Audio Center's main window to the last band slider has this many steps.
inline constexpr int kSimWalkSteps = 19;

// The three Audio Center titles, in the order the bridge tries them.
inline constexpr const char16_t* kSimTitleD2X = u"Xonar D2X Audio Center";
inline constexpr const char16_t* kSimTitleD2 = u"Xonar D2 Audio Center";
inline constexpr const char16_t* kSimTitleSTX = u"Xonar Essence STX Audio Center";

// One device subkey below the media class key.
struct TSimDevice {
    UString name;                              // e.g. u"0000"
    std::optional<UString> driver = u"cmudaxp.sys";  // nullopt: no "Driver" value
    TRegValueType driverType = TRegValueType::Sz;      // Dword etc.: reading it raises
    bool openable = true;                      // false: the subkey cannot be opened
};

struct TSimCardConfig {
    // Top-level Audio Center windows, by title, top to bottom. Empty: none running.
    std::vector<UString> titles{kSimTitleD2X};
    std::array<std::int32_t, kSimBandCount> gains{};
    // When set, "eqGain" holds these bytes instead of the encoded gains (any length);
    // the card's own gains start from the decoded groups when there are 40 bytes.
    std::optional<std::vector<std::uint8_t>> rawEqGain;
    TRegValueType eqGainType = TRegValueType::Binary;
    bool eqGainPresent = true;
    std::int32_t step = 4;
    std::int32_t minGain = -20;
    std::int32_t maxGain = 20;
    std::vector<TSimDevice> devices{TSimDevice{u"0000"}};
    // Device subkey that holds "Settings\eqGain"; empty: the first with "cmudaxp.sys".
    UString cardSubkey;
    bool settingsPresent = true;
    bool classKeyPresent = true;
    // 0: every window of the walk exists; 1–19: that step's window is missing.
    int missingWalkStep = 0;
    // Number of discovery attempts (class key opens) that find no Audio Center.
    int appearAfter = 0;
};

// Parses the text form above; throws std::invalid_argument naming the bad key or value.
TSimCardConfig ParseSimCardConfig(std::string_view text);

// Throws std::invalid_argument when the configuration cannot describe a card (a step that
// is not positive, a range or gain outside what the driver stores, an unknown walk step).
void CheckSimCardConfig(const TSimCardConfig& config);

}  // namespace orv
