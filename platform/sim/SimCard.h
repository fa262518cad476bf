// The simulated card: an in-process registry and window tree showing exactly what the
// Xonar driver and its Audio Center show (class key, device subkeys, "eqGain", window
// titles, the slider window chain and the click answers). The Linux host and every core
// test run against it.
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
#include "platform/WindowManager.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace orv {

inline constexpr std::size_t kSimBandCount = 10;

// The three Audio Center titles, in the order the bridge tries them.
inline constexpr const char16_t* kSimTitleD2X = u"Xonar D2X Audio Center";
inline constexpr const char16_t* kSimTitleD2 = u"Xonar D2 Audio Center";
inline constexpr const char16_t* kSimTitleSTX = u"Xonar Essence STX Audio Center";

// One device subkey below the media class key.
struct TSimDevice {
    UString name;                              // e.g. u"0000"
    std::optional<UString> driver = u"cmudaxp.sys";  // nullopt: no "Driver" value
    RegValueType driverType = RegValueType::Sz;      // Dword etc.: reading it raises
    bool openable = true;                      // false: the subkey cannot be opened
};

struct TSimCardConfig {
    // Top-level Audio Center windows, by title, top to bottom. Empty: none running.
    std::vector<UString> titles{kSimTitleD2X};
    std::array<std::int32_t, kSimBandCount> gains{};
    // When set, "eqGain" holds these bytes instead of the encoded gains (any length);
    // the card's own gains start from the decoded groups when there are 40 bytes.
    std::optional<std::vector<std::uint8_t>> rawEqGain;
    RegValueType eqGainType = RegValueType::Binary;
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

// One message sent to a band slider window, as recorded by the card.
struct TSimMessage {
    WindowHandle window = 0;
    std::size_t band = 0;  // 0 = 30 Hz … 9 = 16 kHz
    std::uint32_t msg = 0;
    std::uintptr_t wParam = 0;
    std::intptr_t lParam = 0;
    bool delivered = false;  // false: the window was gone or its slider was dead
    bool operator==(const TSimMessage&) const = default;
};

class TSimCard : public IRegistry, public IWindowManager {
public:
    explicit TSimCard(TSimCardConfig config = {});
    ~TSimCard() override;
    TSimCard(const TSimCard&) = delete;
    TSimCard& operator=(const TSimCard&) = delete;

    // IRegistry
    std::unique_ptr<IRegistryKey> OpenKeyReadOnly(const UString& path) override;
    // IWindowManager
    WindowHandle FindWindowExW(WindowHandle parent, WindowHandle childAfter,
                               const char16_t* className, const char16_t* title) override;
    WindowHandle GetWindow(WindowHandle window, GetWindowCmd cmd) override;
    std::intptr_t SendMessageW(WindowHandle window, std::uint32_t msg, std::uintptr_t wParam,
                               std::intptr_t lParam) override;

    const TSimCardConfig& Config() const { return fConfig; }

    // The card's own band gains (not rounded), and setting one as the panel's user would.
    // A click or SetBandGain rewrites the band's group of "eqGain" only while that value is
    // 40 bytes of a non-string, non-DWORD type, as the driver keeps it; a damaged or removed
    // value stays as the fault left it.
    std::array<std::int32_t, kSimBandCount> Gains() const;
    std::int32_t BandGain(std::size_t band) const;
    void SetBandGain(std::size_t band, std::int32_t gain);
    // The current "eqGain" bytes; nullopt when the value or its key is gone.
    std::optional<std::vector<std::uint8_t>> EqGainBytes() const;

    // Windows of the first Audio Center (0 when it has none or it is not there now).
    WindowHandle MainWindow() const;
    WindowHandle SliderWindow(std::size_t band) const;
    bool AudioCenterVisible() const;

    // Faults, safe to inject from another thread while a drive runs.
    void SetSliderDead(std::size_t band, bool dead);  // the slider ignores clicks
    void RemoveEqGain();
    void SetEqGainDword();                            // "eqGain" becomes a REG_DWORD
    void SetEqGainRaw(std::vector<std::uint8_t> bytes, RegValueType type);
    void RemoveSettingsKey();
    void SetDataReadFails(bool fails);  // sizing "eqGain" works, reading its data fails
    void DestroyAudioCenter();          // every Audio Center window is gone

    // Records and counters for checking the click protocol.
    std::vector<TSimMessage> Messages() const;
    void ClearMessages();
    std::size_t EqGainReadCount() const;   // reads of "eqGain" (one per readout)
    std::size_t ClassKeyOpenCount() const; // successful or not: one per discovery attempt
    std::size_t KeyOpenCount() const;      // every key open attempt
    std::size_t OpenKeysNow() const;       // keys opened and not yet closed
    // Called after each message to a slider window has been handled, outside the card's
    // lock (a test may inject a fault or read the card from it).
    void SetMessageHook(std::function<void(const TSimMessage&)> hook);

    // Internals shared with the key objects.
    struct Impl;

private:
    TSimCardConfig fConfig;
    std::unique_ptr<Impl> fImpl;
};

// Kernel Sleep: really sleeps by default; the virtual mode records each pause and
// returns at once.
class TSimSleeper : public ISleeper {
public:
    enum class Mode { Real, Virtual };
    explicit TSimSleeper(Mode mode = Mode::Real) : fMode(mode) {}

    void Sleep(std::uint32_t milliseconds) override;

    Mode GetMode() const { return fMode; }
    std::vector<std::uint32_t> Pauses() const;
    std::uint64_t TotalMilliseconds() const;
    void Clear();
    // Called at each pause, before it (a test may inject a fault from it).
    void SetHook(std::function<void(std::uint32_t)> hook);

private:
    Mode fMode;
    mutable std::mutex fMutex;
    std::vector<std::uint32_t> fPauses;
    std::uint64_t fTotal = 0;
    std::function<void(std::uint32_t)> fHook;
};

// The calling thread's user-interface queue. Events queued with Post run on the next
// ProcessMessages, which runs everything queued, including what those events queue,
// and then returns.
class TSimMessagePump : public IMessagePump {
public:
    void Post(std::function<void()> event);
    void ProcessMessages() override;

    std::size_t CallCount() const;
    std::size_t Pending() const;

private:
    mutable std::mutex fMutex;
    std::deque<std::function<void()>> fQueue;
    std::size_t fCalls = 0;
};

}  // namespace orv
