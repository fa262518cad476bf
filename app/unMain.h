// The main window's logic: start-up, settings, the ten sliders, tray and menu commands.
// Portable: the platform's window binds to it through IMainView and the slider models.
#pragma once

#include "app/EqDoor.h"
#include "app/MainView.h"
#include "app/TrackBar.h"
#include "bridge/obAsusEQ.h"
#include "platform/PlatformTypes.h"
#include "platform/Registry.h"
#include "platform/RunTime.h"
#include "platform/WindowManager.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orv {

class TTCPServer;
namespace web {
class TWebServer;
class TPresetStore;
}  // namespace web

// Everything the main window reaches outside the program.
struct TPlatformServices {
    IRunTime& runTime;
    IRegistry& registry;
    IWindowManager& windows;
    ISleeper& sleeper;
    IMessagePump& pump;
    IMainView& view;
    TEqDoor& door;
    // The pause between discovery attempts (1000 ms); tests make it instant.
    std::function<void(std::uint32_t ms)> discoveryPause;
    // The addresses a phone can use to reach this machine, best first, for the web remote's
    // page; nullptr: none known.
    std::function<std::vector<std::string>()> networkAddresses;
};

enum class TMainWindowState { InTrayAtStart, Shown, InTrayMinimised, Ended };

inline constexpr std::uint16_t kDefaultPort = 52000;
inline constexpr int kDiscoveryRetries = 4;              // attempts after a pause
inline constexpr std::uint32_t kDiscoveryPauseMs = 1000;
inline constexpr const char16_t* kNoCardCaption = u"No Asus Xonar found!";
inline constexpr const char16_t* kInitFailedText = u"Asus Xonar initialization failed!";
inline constexpr const char16_t* kSettingsSection = u"Setup";
inline constexpr const char16_t* kPortKey = u"Port";
inline constexpr const char16_t* kWebPortKey = u"WebPort";
// The names the web remote answers to besides its own (comma-separated; "*" any). Read only:
// set by hand, kept by the setup dialog's save.
inline constexpr const char16_t* kWebHostsKey = u"WebHosts";
inline constexpr std::uint16_t kDefaultWebPort = 52080;
inline constexpr const char16_t* kPresetsFileName = u"presets.json";
inline constexpr const char16_t* kAutostartKey = u"Autostart";

// A port setting read as start-up reads it: the low 16 bits of the number, the default when
// the text is no number. `warning` says so when the port used is not what the file seems to
// say ("Port=70000" listens on 4464; "Port=abc" on the default), naming key, text and port.
struct TPortSetting {
    std::uint16_t port = 0;
    std::string warning;
};
TPortSetting ReadPortSetting(const UString& key, const UString& text, std::uint16_t defaultPort);

class TfrmMain final : public IEqualizer {
    // Declared first: the tb… references below bind to it.
    std::array<TTrackBar, kBandCount> fSliders;

public:
    explicit TfrmMain(TPlatformServices services);
    ~TfrmMain() override;

    // Start-up, run once before the message loop: settings path and folder, settings,
    // bridge, discovery with retries, then the outcome (model caption and listener, or the
    // error dialog and disabled sliders). Raised failures end it where they arise and pass
    // to the caller (run it through RunHandler to get the standard error box).
    void FormCreate();

    // Runs a main-thread handler the way the framework does: a raised failure is shown in
    // the standard error box and the rest of the handler does not run. true when it ran
    // to its end.
    bool RunHandler(const std::function<void()>& handler);

    void UpdateEQ();
    void ResetEQ();

    // The equalizer operations behind the door, through the sliders.
    void Refresh() override { UpdateEQ(); }
    int Level(std::size_t band) override { return -fSliders[band].Position(); }
    void SetLevel(std::size_t band, int level) override;
    void Step(std::size_t band, int delta) override;
    void Reset() override { ResetEQ(); }
    bool RefreshWouldDrive() override;
    bool ReadCardLevels(TLevels& levels) override;
    UString Model() override { return EQ ? EQ->AudioCenterVersion() : UString(); }
    void PumpMessages() override;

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

    // Slider change handlers: drive the band to position × −4.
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

    // Tray and menu commands. The platform runs each through RunHandler.
    void Show1Click();
    void TrayIcon1DblClick();
    void ApplicationEvents1Minimize();
    void Quit1Click();
    void muQuitClick();
    void muUpdateClick();
    void muSetupClick();
    void About1Click();

    // Shutdown, first step, after the message loop has ended: fail waiting hand-offs, then
    // stop the listener and close its connections. Safe to call more than once.
    void StopServer();

    TMainWindowState State() const { return fState; }
    const UString& EqCaption() const { return fEqCaption; }

    // Fields of the main window.
    UString IniStorage;
    std::unique_ptr<TTCPServer> Server;
    // The web remote and its presets: created with the listener, when WebPort is not 0.
    std::unique_ptr<web::TPresetStore> Presets;
    std::unique_ptr<web::TWebServer> WebServer;
    // The system's change notices on the card's value, where it gives them, for the web
    // remote's live clients (else the web remote reads the value now and then).
    std::unique_ptr<IRegistryWatch> CardWatch;
    std::unique_ptr<TAsusEq> EQ;
    std::uint16_t iniPort = kDefaultPort;
    std::uint16_t iniWebPort = kDefaultWebPort;  // 0: no web remote
    UString iniWebHosts;
    bool iniAutostart = false;
    // What LoadSettings found odd in Port and WebPort; the Linux host prints it, the Windows
    // program (no log) shows nothing: its setup dialog shows the ports in use.
    std::vector<std::string> SettingsWarnings;

    void LoadSettings();
    void SaveSettings();

    TPlatformServices& Services() { return fServices; }

private:
    // Drives one band to the slider's gain (position × −4) inside a Busy section.
    void DriveBand(void (TAsusEq::*driver)(int), const TTrackBar& sender);
    void SetEqCaption(const UString& caption);
    // Starts the web remote on the listener's io context; a port that cannot be bound is
    // shown like the listener's failure and leaves the listener running.
    void StartWebRemote();

    TPlatformServices fServices;
    TMainWindowState fState = TMainWindowState::InTrayAtStart;
    UString fEqCaption;
};

}  // namespace orv
