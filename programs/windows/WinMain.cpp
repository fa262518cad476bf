// The Windows program's entry: the hidden main window with its tray icon, start-up inside
// RunHandler (a raised failure shows the standard error box and the program runs on), then
// the message loop until the main window is gone.
#include "app/EqDoor.h"
#include "app/unMain.h"
#include "platform/NetworkAddresses.h"
#include "platform/win32/Win32Platform.h"
#include "app/EqualizerBackends.h"
#include "app/FilterEqualizer.h"
#include "platform/apo/ApoConfig.h"
#include "platform/apo/ApoEqFilter.h"
#include "platform/win32/Win32ApoFolder.h"
#include "mqtt/asio/AsioMqttConnection.h"
#include "programs/servers/ProgramServers.h"
// After the servers: Boost.Asio wants winsock2.h in before windows.h.
#include "platform/win32/Win32Hotkeys.h"
#include "ui/win32/Win32MainWindow.h"

#include <windows.h>
#include <commctrl.h>

#include <array>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Where the settings remember the config.txt that Orvatone added its include to, once.
constexpr const char16_t* kApoSection = u"EqualizerAPO";
constexpr const char16_t* kIncludeAddedToKey = u"IncludeAddedTo";

bool SameFileName(const orv::UString& a, const orv::UString& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Equalizer APO: ten peaking filters in orvatone.txt in its configuration folder, which the
// registry names; dB per level as on PipeWire ([Setup] DbPerLevel=).
orv::TMadeEqualizer MakeApoEqualizer(const orv::TEqBackendContext& context) {
    using namespace orv;
    auto ini = context.runTime.OpenIniFile(context.settingsPath);
    const TDbPerLevelSetting dbPerLevel = ReadDbPerLevel(ini->ReadString(kSettingsSection, kDbPerLevelKey, u""));
    if (!dbPerLevel.warning.empty() && context.message) context.message(dbPerLevel.warning);
    const UString folder = ApoConfigPath(context.registry);
    const UString configFile = folder + u"\\" + FromUtf8(kApoConfigFile);
    const bool addedBefore =
        !folder.empty() && SameFileName(ini->ReadString(kApoSection, kIncludeAddedToKey, u""), configFile);
    IRunTime& runTime = context.runTime;
    const UString settingsPath = context.settingsPath;
    auto message = context.message;
    auto filter = std::make_shared<TApoEqFilter>(
        std::make_unique<win32::TWin32ApoFolder>(folder),
        TApoFilterOptions{.includeAddedBefore = addedBefore,
                          .includeAdded =
                              [&runTime, settingsPath, configFile, message] {
                                  try {
                                      auto settings = runTime.OpenIniFile(settingsPath);
                                      settings->WriteString(kApoSection, kIncludeAddedToKey, configFile);
                                      settings->UpdateFile();
                                  } catch (const std::exception& e) {
                                      // Not remembered: the next start finds the line and tries again.
                                      if (message) message(e.what());
                                  }
                              },
                          .sleep = [](std::uint32_t ms) { ::Sleep(ms); }});
    return MakeFilterEqualizer(std::move(filter), context,
                               {.dbPerLevel = dbPerLevel.dbPerLevel, .curvePath = UString(), .model = "Equalizer APO"});
}

// The Windows program's table of equalizer backends, picked by [Setup] Equalizer=.
const std::array<orv::TEqBackend, 2> kWindowsBackends = {{
    {.name = "card",
     .about = "the Asus Xonar card, through its control panel",
     .can = {.dbPerLevel = std::nullopt, .preamp = false, .outsideChanges = true},
     .make = orv::MakeCardEqualizer},
    {.name = "apo",
     .about = "Equalizer APO, for any sound device: ten peaking filters in its configuration folder",
     .can = {.dbPerLevel = orv::kDefaultDbPerLevel, .preamp = true, .outsideChanges = true, .cheapChanges = true},
     .make = MakeApoEqualizer},
}};
constexpr const char16_t* kEqualizerKey = u"Equalizer";

// A message for the user from any thread (an equalizer's watch, start-up): a message box on a
// thread of its own, so that neither the caller nor the main window waits for the user.
void ShowMessageLater(const std::string& text) {
    std::thread([wide = orv::FromUtf8(text)] {
        ::MessageBoxW(nullptr, orv::win32::W(wide), L"Orvatone", MB_OK | MB_ICONWARNING | MB_SETFOREGROUND);
    }).detach();
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    using namespace orv;
    using namespace orv::win32;

    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof(controls);
    controls.dwICC = ICC_BAR_CLASSES | ICC_STANDARD_CLASSES | ICC_LINK_CLASS | ICC_HOTKEY_CLASS;
    ::InitCommonControlsEx(&controls);

    TWin32RunTime runTime;
    TWin32Registry registry;
    TWin32WindowManager windows;
    TWin32Sleeper sleeper;  // 1 ms timer resolution for the whole run
    TWin32MessagePump pump;
    TWin32MainWindow view(instance);
    TEqDoor door([&view] { view.Wake(); });
    // Before the main window, which starts them after discovery and stops them on "Quit".
    TProgramServers servers(door, registry, [] { return PhoneAddresses(ListInterfaceAddresses()); });
    // Home Assistant over MQTT through our own client (no MQTT library is built for MinGW);
    // its lines come from its thread, one at a time, to stderr like the program's others.
    std::mutex mqttLogLock;
    servers.SetMqttClient(&mqtt::MakeAsioMqttConnection, [&mqttLogLock](const std::string& line) {
        std::lock_guard guard(mqttLogLock);
        std::cerr << line << std::endl;
    });
    TWin32ForegroundSource foreground;  // outlives the window, whose timer and hook use it
    TWin32Hotkeys hotkeys;              // registered for the window once it exists
    const UString settingsPath = SettingsFilePath(runTime);
    const UString backendName =
        runTime.OpenIniFile(settingsPath)->ReadString(kSettingsSection, kEqualizerKey, FromUtf8(kWindowsBackends[0].name));
    const TEqBackend* backend = FindEqBackend(kWindowsBackends, ToUtf8(backendName));
    if (!backend) {
        ShowStandardErrorBox(nullptr, u"Equalizer=" + backendName + u" in " + settingsPath + u" is not " +
                                          FromUtf8(EqBackendNames(kWindowsBackends, " or ")));
        return 1;
    }
    // Before the window, which the door hands it to; stopped after the servers.
    const TMadeEqualizer equalizer =
        backend->make({.registry = registry,
                       .windows = windows,
                       .sleeper = sleeper,
                       .pump = pump,
                       .door = door,
                       .runTime = runTime,
                       .settingsPath = settingsPath,
                       .settingsFolder = settingsPath.substr(0, settingsPath.find_last_of(runTime.PathDelimiter())),
                       .discoveryPause = [&sleeper](std::uint32_t ms) { sleeper.Sleep(ms); },
                       .message = ShowMessageLater});
    TPlatformServices services{.runTime = runTime,
                               .equalizer = *equalizer.equalizer,
                               .view = view,
                               .door = door,
                               .servers = &servers,
                               .foreground = &foreground,
                               .hotkeys = &hotkeys};
    TfrmMain frm(services);

    try {
        view.Create(frm, door);
        hotkeys.SetWindow(view.Handle());
    } catch (const std::exception& e) {
        ShowStandardErrorBox(nullptr, FromUtf8(e.what()));
        return 1;
    }

    // The program in front is followed from the start (the rules apply only when turned on
    // and the web remote serves them), also while a start-up message box waits for the user.
    view.WatchForeground(foreground);

    // Start-up runs before the loop; a close asked for meanwhile (the tray's Quit while
    // the error dialog is up) is carried out once it has finished.
    {
        TWin32MainWindow::TCloseHold hold(view);
        frm.RunHandler([&frm] { frm.FormCreate(); });
    }

    // Announced in the network while serving (Windows 10 1809 and later; elsewhere nothing);
    // the servers' stop withdraws it.
    servers.Announce(std::cerr);

    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
        // Tab and arrow keys between the trackbars, as in a dialog.
        HWND main = view.Handle();
        if (main && ::IsWindowVisible(main) && ::IsDialogMessageW(main, &msg)) continue;
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    // Closing stopped the server already; this covers a loop ended by anything else.
    frm.StopServer();
    if (equalizer.stop) equalizer.stop();
    return 0;
}
