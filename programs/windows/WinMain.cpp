// The Windows program's entry: the hidden main window with its tray icon, start-up inside
// RunHandler (a raised failure shows the standard error box and the program runs on), then
// the message loop until the main window is gone.
#include "app/EqDoor.h"
#include "app/unMain.h"
#include "ui/win32/Win32MainWindow.h"
#include "platform/NetworkAddresses.h"
#include "platform/ServiceDiscovery.h"
#include "remote/obTcpServer.h"
#include "web/Info.h"
#include "web/WebServer.h"
#include "platform/win32/Win32Platform.h"

#include <windows.h>
#include <commctrl.h>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    using namespace orv;
    using namespace orv::win32;

    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof(controls);
    controls.dwICC = ICC_BAR_CLASSES | ICC_STANDARD_CLASSES | ICC_LINK_CLASS;
    ::InitCommonControlsEx(&controls);

    TWin32RunTime runTime;
    TWin32Registry registry;
    TWin32WindowManager windows;
    TWin32Sleeper sleeper;  // 1 ms timer resolution for the whole run
    TWin32MessagePump pump;
    TWin32MainWindow view(instance);
    TEqDoor queue([&view] { view.Wake(); });
    TPlatformServices services{.runTime = runTime,
                               .registry = registry,
                               .windows = windows,
                               .sleeper = sleeper,
                               .pump = pump,
                               .view = view,
                               .door = queue,
                               .discoveryPause = [&sleeper](std::uint32_t ms) { sleeper.Sleep(ms); },
                               .networkAddresses = [] { return PhoneAddresses(ListInterfaceAddresses()); }};
    TfrmMain frm(services);

    try {
        view.Create(frm, queue);
    } catch (const std::exception& e) {
        ShowStandardErrorBox(nullptr, FromUtf8(e.what()));
        return 1;
    }

    // Start-up runs before the loop; a close asked for meanwhile (the tray's Quit while
    // the error dialog is up) is carried out once it has finished.
    {
        TWin32MainWindow::TCloseHold hold(view);
        frm.RunHandler([&frm] { frm.FormCreate(); });
    }

    // Announced in the network while serving (Windows 10 1809 and later; elsewhere nothing).
    std::unique_ptr<IServiceAnnouncement> announcement;
    if (frm.Server && !frm.Server->BoundPorts().empty()) {
        const auto webPorts = frm.WebServer ? frm.WebServer->BoundPorts() : std::vector<std::uint16_t>{};
        const std::string hostName = frm.WebServer ? frm.WebServer->Info().hostName : std::string();
        announcement = AnnounceServices(OrvatoneServices(hostName, webPorts.empty() ? 0 : webPorts.front(),
                                                         frm.Server->BoundPorts().front()),
                                        std::cerr);
    }

    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
        // Tab and arrow keys between the trackbars, as in a dialog.
        HWND main = view.Handle();
        if (main && ::IsWindowVisible(main) && ::IsDialogMessageW(main, &msg)) continue;
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    announcement.reset();
    // Closing stopped the server already; this covers a loop ended by anything else.
    frm.StopServer();
    return 0;
}
