#include "bridge/obAsusEQ.h"

#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <vector>

namespace orv {

namespace {

constexpr const char16_t* kVocalFxTitle = u"VocalFx";
constexpr const char16_t* kUserDefTitle = u"UserDef";
constexpr const char16_t* kNoAudioCenter = u"No Xonar Audio Center!";

struct TTitleModel {
    const char16_t* title;
    const char16_t* model;
};
// Tried in this order: with two panels open, the first row wins.
constexpr TTitleModel kAudioCenters[] = {
    {u"Xonar D2X Audio Center", u"Asus Xonar D2X"},
    {u"Xonar D2 Audio Center", u"Asus Xonar D2"},
    {u"Xonar Essence STX Audio Center", u"Asus Xonar STX"},
};

// The pause between button down and up, and after the release for the non-pumping bands.
constexpr std::uint32_t kClickPauseMs = 5;

// Bands 120 Hz … 8 kHz process pending messages after a click; the others pause.
bool PumpsAfterClick(std::size_t band) { return band >= 2 && band <= 8; }

struct TStatusMessage {
    TEqStatus code;
    const char16_t* text;
};
constexpr TStatusMessage kStatusMessages[] = {
    {TEqStatus::NoClassKey, u"Could not find Asus guid key!"},
    {TEqStatus::NoCardKey, u"Could not find Asus CMUDAXP key!"},
    {TEqStatus::NoAudioCenter, u"Could not find Asus Audio Center! Please check if it's running!"},
    {TEqStatus::NoFirstChild, u"Could not find First child window of Asus Audio Center!"},
    {TEqStatus::NoVocalFx, u"Could not find \"Vocal FX\" window of Asus Audio Center!"},
    {TEqStatus::NoH2, u"Could not find h2 window of Asus Audio Center!"},
    {TEqStatus::NoH3, u"Could not find h3 window of Asus Audio Center!"},
    {TEqStatus::NoSecondChild, u"Could not find Second child window of Asus Audio Center!"},
    {TEqStatus::NoH4, u"Could not find h4 window of Asus Audio Center!"},
    {TEqStatus::NoUserDef, u"Could not find \"User def\" h5 window of Asus Audio Center!"},
    {TEqStatus::NoH6, u"Could not find h6 window of Asus Audio Center!"},
    {TEqStatus::NoH7, u"Could not find h7 window of Asus Audio Center!"},
    {NoBandWindow(0), u"Could not find hwndAsus30 window of Asus Audio Center!"},
    {NoBandWindow(1), u"Could not find hwndAsus60 window of Asus Audio Center!"},
    {NoBandWindow(2), u"Could not find hwndAsus120 window of Asus Audio Center!"},
    {NoBandWindow(3), u"Could not find hwndAsus250 window of Asus Audio Center!"},
    {NoBandWindow(4), u"Could not find hwndAsus500 window of Asus Audio Center!"},
    {NoBandWindow(5), u"Could not find hwndAsus1K window of Asus Audio Center!"},
    {NoBandWindow(6), u"Could not find hwndAsus2K window of Asus Audio Center!"},
    {NoBandWindow(7), u"Could not find hwndAsus4K window of Asus Audio Center!"},
    {NoBandWindow(8), u"Could not find hwndAsus8K window of Asus Audio Center!"},
    {NoBandWindow(9), u"Could not find hwndAsus16K window of Asus Audio Center!"},
    {TEqStatus::CardKeyUnopenable, u"ReadRegistryGain could not open subkey"},
    {TEqStatus::EqGainEmpty, u"Binary EQ data has a length of 0"},
    {TEqStatus::EqGainShort, u"Binary EQ data has a length of < 40"},
    {kDriveGaveUp, u"Band did not reach its target gain!"},
    {TEqStatus::NoSubkey, u"fSubkey is empty!"},
};

// Distance of a band from its target, wide enough for any two 32-bit gains.
std::int64_t Distance(std::int32_t gain, int target) {
    return std::llabs(static_cast<std::int64_t>(target) - gain);
}

}  // namespace

std::int32_t& TGainLevel::operator[](std::size_t band) {
    switch (band) {
        case 0: return b30;
        case 1: return b60;
        case 2: return b120;
        case 3: return b250;
        case 4: return b500;
        case 5: return b1K;
        case 6: return b2k;
        case 7: return b4K;
        case 8: return b8K;
        case 9: return b16K;
        default: throw std::out_of_range("band index");
    }
}

std::int32_t TGainLevel::operator[](std::size_t band) const {
    return const_cast<TGainLevel&>(*this)[band];
}

TAsusEq::TAsusEq(IRegistry& registry, IWindowManager& windows, ISleeper& sleeper, IMessagePump& pump)
    : fRegistry(registry), fWindows(windows), fSleeper(sleeper), fPump(pump) {}

WindowHandle& TAsusEq::BandWindowRef(std::size_t band) {
    switch (band) {
        case 0: return hwndAsus30;
        case 1: return hwndAsus60;
        case 2: return hwndAsus120;
        case 3: return hwndAsus250;
        case 4: return hwndAsus500;
        case 5: return hwndAsus1K;
        case 6: return hwndAsus2K;
        case 7: return hwndAsus4K;
        case 8: return hwndAsus8K;
        case 9: return hwndAsus16K;
        default: throw std::out_of_range("band index");
    }
}

WindowHandle TAsusEq::BandWindow(std::size_t band) const {
    return const_cast<TAsusEq&>(*this).BandWindowRef(band);
}

// ---- discovery ----

TEqStatus TAsusEq::Init() {
    TEqStatus status = TEqStatus::NoCardKey;
    {
        // The reader and the name list live in this block only, so they are released on
        // every path, also when reading "Driver" raises.
        TRegistryReader reader(fRegistry);
        if (!reader.OpenKeyReadOnly(kClassKeyPath)) return TEqStatus::NoClassKey;
        const std::vector<UString> names = reader.GetKeyNames();
        const UString classPrefix = UString(kClassKeyPath) + u"\\";
        for (const UString& name : names) {
            if (!reader.OpenKeyReadOnly(classPrefix + name)) continue;  // unopenable: no match
            if (reader.ReadString(kDriverValueName) == kCardDriverName) {
                fSubkey = name + u"\\Settings";
                fCardKeyPath = UString(kClassKeyPath) + u"\\" + fSubkey;
                status = TEqStatus::Ok;
                break;
            }
        }
        reader.CloseKey();
    }
    if (status == TEqStatus::Ok) status = FindAudioCenter();
    if (status == TEqStatus::Ok) status = FindEqSliders();
    if (status == TEqStatus::Ok) status = ReadRegistryGain();
    return status;
}

TEqStatus TAsusEq::FindAudioCenter() {
    for (const auto& candidate : kAudioCenters) {
        fAsusMixerhandle = fWindows.FindWindowExW(0, 0, nullptr, candidate.title);
        if (fAsusMixerhandle != 0) {
            fAudioCenterVersion = candidate.model;
            fAsusMixerPresent = true;
            return TEqStatus::Ok;
        }
    }
    fAudioCenterVersion = kNoAudioCenter;
    fAsusMixerPresent = false;
    return TEqStatus::NoAudioCenter;
}

TEqStatus TAsusEq::FindEqSliders() {
    auto fail = [this](TEqStatus code) {
        fAsusMixerPresent = false;
        return code;
    };
    const WindowHandle first = fWindows.GetWindow(fAsusMixerhandle, TGetWindowCmd::Child);
    if (!first) return fail(TEqStatus::NoFirstChild);
    // The main window's first child may itself be titled "VocalFx"; the one wanted follows it.
    const WindowHandle vocalFx = fWindows.FindWindowExW(fAsusMixerhandle, first, nullptr, kVocalFxTitle);
    if (!vocalFx) return fail(TEqStatus::NoVocalFx);
    const WindowHandle h2 = fWindows.GetWindow(vocalFx, TGetWindowCmd::HwndNext);
    if (!h2) return fail(TEqStatus::NoH2);
    const WindowHandle h3 = fWindows.GetWindow(h2, TGetWindowCmd::HwndNext);
    if (!h3) return fail(TEqStatus::NoH3);
    const WindowHandle secondChild = fWindows.GetWindow(h3, TGetWindowCmd::Child);
    if (!secondChild) return fail(TEqStatus::NoSecondChild);
    const WindowHandle h4 = fWindows.GetWindow(secondChild, TGetWindowCmd::HwndNext);
    if (!h4) return fail(TEqStatus::NoH4);
    const WindowHandle userDef = fWindows.FindWindowExW(h4, 0, nullptr, kUserDefTitle);
    if (!userDef) return fail(TEqStatus::NoUserDef);
    const WindowHandle h6 = fWindows.GetWindow(userDef, TGetWindowCmd::HwndNext);
    if (!h6) return fail(TEqStatus::NoH6);
    WindowHandle previous = fWindows.GetWindow(h6, TGetWindowCmd::HwndNext);
    if (!previous) return fail(TEqStatus::NoH7);
    // Steps 10–19: each band's field is stored before it is tested, so a missing band reads 0.
    for (std::size_t band = 0; band < kBandCount; ++band) {
        WindowHandle& slider = BandWindowRef(band);
        slider = fWindows.GetWindow(previous, TGetWindowCmd::HwndNext);
        if (!slider) return fail(NoBandWindow(band));
        previous = slider;
    }
    return TEqStatus::Ok;
}

UString TAsusEq::GetError(int errNum) const {
    for (const auto& entry : kStatusMessages) {
        if (static_cast<int>(entry.code) == errNum) return entry.text;
    }
    return {};
}

// ---- readout ----

bool TAsusEq::ReadEqGain() { return ReadRegistryGain() == TEqStatus::Ok; }

std::int32_t TAsusEq::DecodeGainGroup(const std::uint8_t* group) {
    // g2 g3 are the low 16 bits (least significant first), g0 g1 the high 16 bits (most
    // significant first); a g3 of 255 marks a small negative value.
    if (group[3] == 0xFF) return static_cast<std::int32_t>(group[2]) - 256;
    const std::uint32_t bits = (std::uint32_t{group[0]} << 24) | (std::uint32_t{group[1]} << 16) |
                               (std::uint32_t{group[3]} << 8) | std::uint32_t{group[2]};
    return static_cast<std::int32_t>(bits);
}

std::int32_t TAsusEq::RoundGain(std::int32_t value) {
    const std::int32_t q = value / 4;  // truncated toward zero
    const std::int32_t r = value - 4 * q;
    std::int64_t result = 4 * static_cast<std::int64_t>(q);
    if (r == 3) result += 4;
    if (r == -3) result -= 4;
    // Only a value within 1 of the top of the range could round past it; keep it in range.
    if (result > std::numeric_limits<std::int32_t>::max()) result -= 4;
    return static_cast<std::int32_t>(result);
}

TEqStatus TAsusEq::ReadRegistryGain() {
    std::uint8_t buffer[kEqGainSize] = {};
    if (fSubkey.empty()) return TEqStatus::NoSubkey;
    // The key is opened for this read alone and closed on every path, also when it raises.
    const auto read = TRegistryReader::ReadBinaryValue(fRegistry, CardKeyPath(), kEqGainValueName, buffer, kEqGainSize);
    if (!read) return TEqStatus::CardKeyUnopenable;
    const std::size_t n = *read;
    if (n == 0) return TEqStatus::EqGainEmpty;
    if (n < kEqGainSize) return TEqStatus::EqGainShort;
    // Decode all ten first, so a failure can never leave Gain half updated.
    TGainLevel gains;
    for (std::size_t band = 0; band < kBandCount; ++band) {
        gains[band] = RoundGain(DecodeGainGroup(buffer + 4 * band));
    }
    fGainlevel = gains;
    return TEqStatus::Ok;
}

// ---- band drivers ----

void TAsusEq::SetEQ30(int Value) { DriveBand(0, Value); }
void TAsusEq::SetEQ60(int Value) { DriveBand(1, Value); }
void TAsusEq::SetEQ120(int Value) { DriveBand(2, Value); }
void TAsusEq::SetEQ250(int Value) { DriveBand(3, Value); }
void TAsusEq::SetEQ500(int Value) { DriveBand(4, Value); }
void TAsusEq::SetEQ1K(int Value) { DriveBand(5, Value); }
void TAsusEq::SetEQ2K(int Value) { DriveBand(6, Value); }
void TAsusEq::SetEQ4K(int Value) { DriveBand(7, Value); }
void TAsusEq::SetEQ8K(int Value) { DriveBand(8, Value); }
void TAsusEq::SetEQ16K(int Value) { DriveBand(9, Value); }

void TAsusEq::SetBandGain(std::size_t band, int Value) {
    if (band >= kBandCount) throw std::out_of_range("band index");
    DriveBand(band, Value);
}

void TAsusEq::ClickBand(std::size_t band, bool raise) {
    const WindowHandle slider = BandWindowRef(band);
    const std::intptr_t point = raise ? kRaiseClickLParam : kLowerClickLParam;
    fWindows.SendMessageW(slider, kWmLButtonDown, kMkLButton, point);
    fSleeper.Sleep(kClickPauseMs);
    fWindows.SendMessageW(slider, kWmLButtonUp, kMkLButton, point);
    if (PumpsAfterClick(band)) {
        fPump.ProcessMessages();
    } else {
        fSleeper.Sleep(kClickPauseMs);
    }
    ReadEqGain();  // a failed readout leaves the gains as they were; the bound ends such a drive
}

void TAsusEq::DriveBand(std::size_t band, int Value) {
    if (!fAsusMixerPresent) return;
    ++fDriveSerial;
    try {
        ReadEqGain();
        // Progress of this drive: the nearest the band has been to the target, the clicks
        // since it last got nearer, and the clicks in all.
        std::int64_t nearest = Distance(fGainlevel[band], Value);
        int stalled = 0;
        int clicks = 0;
        while (fGainlevel[band] != Value) {
            if (stalled >= kDriveMaxStalledClicks || clicks >= kDriveMaxClicks) {
                fLastDriveStatus = kDriveGaveUp;
                return;
            }
            const std::uint64_t serialBefore = fDriveSerial;
            ClickBand(band, Value > fGainlevel[band]);
            const std::int64_t now = Distance(fGainlevel[band], Value);
            if (fDriveSerial != serialBefore) {
                // Another drive ran inside the message pump and may have moved this band
                // anywhere: go on from here with a fresh account.
                nearest = now;
                stalled = 0;
                clicks = 0;
            } else {
                ++clicks;
                if (now < nearest) {
                    nearest = now;
                    stalled = 0;
                } else {
                    ++stalled;
                }
            }
        }
        fLastDriveStatus = TEqStatus::Ok;
    } catch (...) {
        fLastDriveStatus = kDriveGaveUp;
        throw;
    }
}

}  // namespace orv
