// The equalizer bridge: finds the card's driver key, the Audio Center and its ten band
// slider windows, reads the band gains from "eqGain" and drives a band by clicking.
#pragma once

#include "platform/EqBands.h"
#include "platform/PlatformTypes.h"
#include "platform/Registry.h"
#include "platform/WindowManager.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <ostream>

namespace orv {

// Ten band gains in band order, each a multiple of 4 after a readout.
struct TGainLevel {
    std::int32_t b30 = 0;
    std::int32_t b60 = 0;
    std::int32_t b120 = 0;
    std::int32_t b250 = 0;
    std::int32_t b500 = 0;
    std::int32_t b1K = 0;
    std::int32_t b2k = 0;
    std::int32_t b4K = 0;
    std::int32_t b8K = 0;
    std::int32_t b16K = 0;

    // Band by index, 0 = 30 Hz … 9 = 16 kHz.
    std::int32_t& operator[](std::size_t band);
    std::int32_t operator[](std::size_t band) const;
    bool operator==(const TGainLevel&) const = default;
};

// The card's unit: levels (platform/EqBands.h) are −5 … 5, gain = level × 4. A slider's
// position is the negated level, so gain = position × −4.
inline constexpr int kGainPerLevel = 4;
inline constexpr int kGainPerPosition = -kGainPerLevel;

// Band frequency codes in band order (30 Hz … 16 kHz): the bands' frequencies.
inline constexpr const auto& kBandFrequencies = kBandHz;

// Registry locations the bridge reads (under HKEY_LOCAL_MACHINE).
inline constexpr const char16_t* kClassKeyPath =
    u"\\SYSTEM\\ControlSet001\\Control\\Class\\{4D36E96C-E325-11CE-BFC1-08002BE10318}";
inline constexpr const char16_t* kDriverValueName = u"Driver";
inline constexpr const char16_t* kCardDriverName = u"cmudaxp.sys";
inline constexpr const char16_t* kEqGainValueName = u"eqGain";
inline constexpr std::size_t kEqGainSize = 40;

// Click points for a band slider window: raise at (0, 0), lower at (5, 50).
inline constexpr std::intptr_t kRaiseClickLParam = 0;
inline constexpr std::intptr_t kLowerClickLParam = 0x00320005;

// The bridge's status codes: 0 for success, a negative number naming what failed. The
// numbers are the ones users read in the start-up dialog and reports, so they stay as they are.
enum class TEqStatus : int {
    Ok = 0,
    NoClassKey = -1,     // the sound devices' class key
    NoCardKey = -2,      // no device of the class has the card's driver
    NoAudioCenter = -5,  // no control panel window with a known title
    // The walk from the control panel's window down to the sliders, one code per step.
    NoFirstChild = -10,
    NoVocalFx = -15,
    NoH2 = -20,
    NoH3 = -25,
    NoSecondChild = -30,
    NoH4 = -35,
    NoUserDef = -40,
    NoH6 = -45,
    NoH7 = -50,
    NoBand30 = -55,  // then one per band, 5 apart: NoBandWindow(band)
    NoBand16K = -100,
    // Reading "eqGain".
    CardKeyUnopenable = -110,
    EqGainEmpty = -120,
    EqGainShort = -121,
    DriveGaveUp = -130,  // a drive stopped before its band reached the target
    NoSubkey = -255,     // read before discovery found the card
};

// The walk step that finds band `band`'s slider window (0 = 30 Hz … 9 = 16 kHz).
constexpr TEqStatus NoBandWindow(std::size_t band) {
    return static_cast<TEqStatus>(static_cast<int>(TEqStatus::NoBand30) - 5 * static_cast<int>(band));
}
static_assert(NoBandWindow(kBandCount - 1) == TEqStatus::NoBand16K);

// The number, as the dialogs and the logs show it.
inline std::ostream& operator<<(std::ostream& out, TEqStatus status) { return out << static_cast<int>(status); }

// Status code of a drive that gave up before its band reached the target.
inline constexpr TEqStatus kDriveGaveUp = TEqStatus::DriveGaveUp;

// A drive gives up after this many clicks in a row that bring the band no closer to its
// target than it has been, or after this many clicks in all. A step-4 card needs at most
// ten (plus one overshoot and back); a step-2 card's full range twenty. When another drive
// runs inside a drive's message pump, the outer one starts counting afresh.
inline constexpr int kDriveMaxStalledClicks = 8;
inline constexpr int kDriveMaxClicks = 64;

class TAsusEq {
public:
    // Touches neither the registry nor any window.
    TAsusEq(IRegistry& registry, IWindowManager& windows, ISleeper& sleeper, IMessagePump& pump);
    virtual ~TAsusEq() = default;

    TAsusEq(const TAsusEq&) = delete;
    TAsusEq& operator=(const TAsusEq&) = delete;

    // Discovery: Ok, or the code of the first step that failed. Registry errors pass through.
    TEqStatus Init();
    // Refreshes Gain; true when the readout returned 0.
    bool ReadEqGain();

    // Band drivers: drive the band to `Value` (a gain). Nothing when the Audio Center is
    // not present. A registry error ends the drive and passes to the caller.
    void SetEQ30(int Value);
    void SetEQ60(int Value);
    void SetEQ120(int Value);
    void SetEQ250(int Value);
    void SetEQ500(int Value);
    void SetEQ1K(int Value);
    void SetEQ2K(int Value);
    void SetEQ4K(int Value);
    void SetEQ8K(int Value);
    void SetEQ16K(int Value);
    // The same by band index (0 = 30 Hz … 9 = 16 kHz).
    void SetBandGain(std::size_t band, int Value);

    // The message of a status code; empty text for any code not in the table.
    UString GetError(int errNum) const;
    UString GetError(TEqStatus status) const { return GetError(static_cast<int>(status)); }

    bool AsusMixerPresent() const { return fAsusMixerPresent; }
    WindowHandle AsusMixerHandle() const { return fAsusMixerhandle; }
    const TGainLevel& Gain() const { return fGainlevel; }
    void SetGain(const TGainLevel& value) { fGainlevel = value; }
    const UString& AudioCenterVersion() const { return fAudioCenterVersion; }
    void SetAudioCenterVersion(const UString& value) { fAudioCenterVersion = value; }
    // 0 when the last drive to finish reached its target; kDriveGaveUp when it stopped
    // short (bound reached) or a registry error ended it. GetError gives the message.
    TEqStatus LastDriveStatus() const { return fLastDriveStatus; }

    // Read-only views for tests and diagnostics.
    const UString& Subkey() const { return fSubkey; }
    // The key under HKEY_LOCAL_MACHINE that holds "eqGain" (empty subkey before discovery).
    const UString& CardKeyPath() const { return fCardKeyPath; }
    WindowHandle BandWindow(std::size_t band) const;

    // Decoding of one four-byte group of "eqGain", before rounding.
    static std::int32_t DecodeGainGroup(const std::uint8_t* group);
    static std::int32_t RoundGain(std::int32_t value);

private:
    TEqStatus FindAudioCenter();
    TEqStatus FindEqSliders();
    TEqStatus ReadRegistryGain();

    // The one drive all ten band drivers share, and one click of it.
    void DriveBand(std::size_t band, int Value);
    void ClickBand(std::size_t band, bool raise);
    WindowHandle& BandWindowRef(std::size_t band);

    IRegistry& fRegistry;
    IWindowManager& fWindows;
    ISleeper& fSleeper;
    IMessagePump& fPump;

    bool fAsusMixerPresent = false;
    UString fSubkey;
    UString fCardKeyPath = UString(kClassKeyPath) + u"\\";  // kept with fSubkey: read on every query
    TGainLevel fGainlevel;
    UString fAudioCenterVersion;
    WindowHandle fAsusMixerhandle = 0;
    WindowHandle hwndAsus30 = 0;
    WindowHandle hwndAsus60 = 0;
    WindowHandle hwndAsus120 = 0;
    WindowHandle hwndAsus250 = 0;
    WindowHandle hwndAsus500 = 0;
    WindowHandle hwndAsus1K = 0;
    WindowHandle hwndAsus2K = 0;
    WindowHandle hwndAsus4K = 0;
    WindowHandle hwndAsus8K = 0;
    WindowHandle hwndAsus16K = 0;
    TEqStatus fLastDriveStatus = TEqStatus::Ok;
    // Counts drive starts, so a drive notices that another one ran inside its message pump.
    std::uint64_t fDriveSerial = 0;
};

}  // namespace orv
