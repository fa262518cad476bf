// The main window's logic: start-up, settings, the ten sliders, tray and menu commands.
// Portable: the platform's window binds to it through IMainView and the slider models.
#pragma once

#include "app/EqCommand.h"
#include "app/AutoPresets.h"
#include "app/EqDoor.h"
#include "app/Equalizer.h"
#include "app/Hotkeys.h"
#include "app/MainView.h"
#include "app/Servers.h"
#include "app/TrackBar.h"
#include "platform/Foreground.h"
#include "platform/Hotkeys.h"
#include "platform/PlatformTypes.h"
#include "platform/RunTime.h"

#include "OrvatoneVersion.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orv {

// Everything the main window reaches outside the program.
struct TPlatformServices {
    IRunTime& runTime;
    // The program's equalizer, whichever backend: the window starts it, the door drives it,
    // the sliders show it.
    IEqualizer& equalizer;
    IMainView& view;
    TEqDoor& door;
    // The program's servers, started after the equalizer; null: none (tests of the window alone).
    IServers* servers = nullptr;
    // The program in front, for the automatic presets; null where there is none (the Linux
    // host): the rules are kept there but never apply.
    IForegroundSource* foreground = nullptr;
    // System-wide key combinations for the hotkeys; null where there are none (the Linux
    // host, tests of the window alone).
    IGlobalHotkeys* hotkeys = nullptr;
};

enum class TMainWindowState { InTrayAtStart, Shown, InTrayMinimised, Ended };

inline constexpr const char16_t* kNoCardCaption = u"No Asus Xonar found!";
inline constexpr const char16_t* kSettingsSection = u"Setup";
inline constexpr const char16_t* kPortKey = u"Port";
inline constexpr const char16_t* kWebPortKey = u"WebPort";
// The names the web remote answers to besides its own (comma-separated; "*" any). Read only:
// set by hand, kept by the setup dialog's save.
inline constexpr const char16_t* kWebHostsKey = u"WebHosts";
// Who may change things through the web remote: "paired" (the default: the PC and the
// devices the user paired) or "anyone" who reaches the port.
inline constexpr const char16_t* kWebAccessKey = u"WebAccess";
// Who may reach the line protocol: "network" (the default: it has no login, as its peers
// expect) or "loopback" (this machine alone).
inline constexpr const char16_t* kLineAccessKey = u"LineAccess";
inline constexpr const char16_t* kPresetsFileName = u"presets.json";
inline constexpr const char16_t* kAutostartKey = u"Autostart";

// The settings file: APPDATA\<program>\<program>.ini (the program's base name).
UString SettingsFilePath(IRunTime& runTime);

// A port setting read as start-up reads it: the low 16 bits of the number, the default when
// the text is no number. `warning` says so when the port used is not what the file seems to
// say ("Port=70000" listens on 4464; "Port=abc" on the default), naming key, text and port.
struct TPortSetting {
    std::uint16_t port = 0;
    std::string warning;
};
TPortSetting ReadPortSetting(const UString& key, const UString& text, std::uint16_t defaultPort);

class TfrmMain final {
    // Declared first: the tb… references below bind to it.
    std::array<TTrackBar, kBandCount> fSliders;

public:
    explicit TfrmMain(TPlatformServices services);
    ~TfrmMain();
    TfrmMain(const TfrmMain&) = delete;
    TfrmMain& operator=(const TfrmMain&) = delete;

    // Start-up, run once before the message loop: settings path and folder, settings, the
    // equalizer's start (the card's discovery with retries), then the outcome (model caption
    // and listener, or the error dialog and disabled sliders), the same for every equalizer. Raised failures end it where they arise and pass
    // to the caller (run it through RunHandler to get the standard error box).
    void FormCreate();

    // Runs a main-thread handler the way the framework does: a raised failure is shown in
    // the standard error box and the rest of the handler does not run. true when it ran
    // to its end.
    bool RunHandler(const std::function<void()>& handler);

    // The equalizer brought in line (the card read, a gain that is no level driven), then
    // the sliders show it.
    void UpdateEQ();
    // Every band to 0, then UpdateEQ.
    void ResetEQ();

    // Sliders tb30 … tb16k by band index (0 = 30 Hz … 9 = 16 kHz).
    TTrackBar& Slider(std::size_t band) { return fSliders[band]; }
    TTrackBar& tb30 = fSliders[0];
    TTrackBar& tb60 = fSliders[1];
    TTrackBar& tb120 = fSliders[2];
    TTrackBar& tb250 = fSliders[3];
    TTrackBar& tb500 = fSliders[4];
    TTrackBar& tb1K = fSliders[5];
    TTrackBar& tb2K = fSliders[6];
    TTrackBar& tb4K = fSliders[7];
    TTrackBar& tb8K = fSliders[8];
    TTrackBar& tb16k = fSliders[9];

    // Slider change handlers: hand the slider's level (−position) to the equalizer, inside
    // a slider section of the door's (the card drives the band to position × −4).
    void tb30Change(TTrackBar& sender);
    void tb60Change(TTrackBar& sender);
    void tb120Change(TTrackBar& sender);
    void tb250Change(TTrackBar& sender);
    void tb500Change(TTrackBar& sender);
    void tb1KChange(TTrackBar& sender);
    void tb2KChange(TTrackBar& sender);
    void tb4KChange(TTrackBar& sender);
    void tb8KChange(TTrackBar& sender);
    void tb16kChange(TTrackBar& sender);

    // A tray or menu item's handler, as the view hands it over: one that moves sliders runs
    // as the user's command (deferred behind a running command or drive), the others at
    // once; each through RunHandler.
    void Click(void (TfrmMain::*handler)());

    // Tray and menu commands.
    void Show1Click();
    void TrayIcon1DblClick();
    void ApplicationEvents1Minimize();
    void Quit1Click();
    void muQuitClick();
    void muUpdateClick();
    void muSetupClick();
    void About1Click();
    // The tray's "Automatic presets": turns the rules on or off (kept across restarts).
    void AutoPresetsClick();
    // The tray's "Headphone correction" and its hotkey: the correction on, or bypassed with
    // the taste kept (kept across restarts). A failure is shown in the error box.
    void CorrectionClick();

    // Options → Hotkeys… and the tray's Hotkeys…: the dialog; "Okay" saves and registers anew.
    void muHotkeysClick();
    // WM_HOTKEY: the combination registered under `id` was pressed. Its action waits its turn
    // through the door like any other command from the user.
    void HotkeyPressed(int id);
    // Registers the hotkeys as the settings and the presets say, after releasing the old
    // ones. `report`: shows what could not be registered (start-up, the dialog's "Okay").
    void RegisterHotkeys(bool report);
    // The hotkeys registered now, by id − 1, and what keeps the others from working.
    const std::vector<THotkeyBinding>& Hotkeys() const { return fHotkeys; }
    const std::vector<std::string>& HotkeyProblems() const { return fHotkeyProblems; }

    // The platform's poll and foreground event (main thread, every 250 ms and at each
    // switch): the program in front goes to the rules; the tray tip names the active preset.
    void ForegroundTick();

    // Shutdown, first step, after the message loop has ended: fail waiting hand-offs, then
    // stop the servers and close their connections. Safe to call more than once.
    void StopServer();

    // A tray or menu command of the vocabulary (a preset's curve), run as the user's: at
    // once, or deferred behind a command that is running; a raised failure is shown in the
    // standard error box.
    void UserCommand(const TEqCommand& command);
    // The presets the tray lists (once loaded at start-up), else null.
    TPresetStore* Presets() { return fServices.servers ? fServices.servers->Presets() : nullptr; }
    // The headphone corrections (once loaded at start-up), else null.
    TCorrections* Corrections() { return fServices.servers ? fServices.servers->Corrections() : nullptr; }
    // The automatic presets (once loaded at start-up), else null.
    TAutoPresets* AutoPresets() { return fServices.servers ? fServices.servers->AutoPresets() : nullptr; }
    // The web remote's port while it serves, else 0.
    std::uint16_t WebRemotePort() const { return fServices.servers ? fServices.servers->WebRemotePort() : 0; }
    // A fresh one-time pairing code while the web remote serves (the tray's "Pair a phone…").
    std::optional<TPairingCode> NewPairingCode() {
        return fServices.servers ? fServices.servers->NewPairingCode() : std::nullopt;
    }

    TMainWindowState State() const { return fState; }
    const UString& EqCaption() const { return fEqCaption; }

    // Fields of the main window.
    UString IniStorage;
    std::uint16_t iniPort = kDefaultPort;
    std::uint16_t iniWebPort = kDefaultWebPort;  // 0: no web remote
    UString iniWebHosts;
    bool iniWebAnyone = false;      // [Setup] WebAccess=anyone
    bool iniLineLoopback = false;   // [Setup] LineAccess=loopback
    bool iniAutostart = false;
    THotkeySettings iniHotkeys;  // [Hotkeys]
    TMqttSettings iniMqtt;       // [MQTT]
    // What LoadSettings found odd in Port and WebPort; the Linux host prints it, the Windows
    // program (no log) shows nothing: its setup dialog shows the ports in use.
    std::vector<std::string> SettingsWarnings;

    void LoadSettings();
    void SaveSettings();

    TPlatformServices& Services() { return fServices; }
    IEqualizer& Equalizer() { return fServices.equalizer; }

private:
    // One slider's handler: its level to the equalizer, inside a slider section.
    void HandToEqualizer(std::size_t band, const TTrackBar& sender);
    // The sliders show the equalizer's levels (main thread; fires no change handler).
    void ShowLevels();
    void SetEqCaption(const UString& caption);
    // The last steps of a successful start-up, the same for every equalizer: the listener,
    // the presets and rules, the web remote.
    void StartServing();
    // Starts the web remote (WebPort not 0); a port that cannot be bound is shown like the
    // listener's failure and leaves the listener running.
    void StartWebRemote();
    void StartMqtt();

    // Tells the view when the preset the card shows is another one.
    void UpdateActivePreset();
    // A hotkey's action, on the main thread when the door lets it run.
    void RunHotkey(const THotkeyBinding& binding);
    // The notice that a hotkey or a rule switched the curve, when the user asked for it.
    void NotifySwitch(const std::string& what, const std::string& by);

    std::vector<THotkeyBinding> fHotkeys;
    std::vector<std::string> fHotkeyProblems;
    std::vector<std::string> fHotkeyProblemsShown;  // as last shown: each is shown once
    std::uint64_t fHotkeyPresetsRevision = 0;  // the presets' revision they were planned from
    std::string fLastHotkeyPreset;
    // The correction on if it is off, else off; `byHotkey`: notified as a hotkey's switch.
    void SwitchCorrection(bool byHotkey);

    TPlatformServices fServices;
    std::optional<UString> fActivePreset;  // as the view was last told
    TMainWindowState fState = TMainWindowState::InTrayAtStart;
    UString fEqCaption;
    int fFeedId = 0;  // the sliders' subscription to the level feed
    // A showing of the levels waits on the main thread: a burst of changes needs one.
    std::atomic<bool> fShowQueued{false};
};

}  // namespace orv
