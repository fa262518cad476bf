#include "ui/win32/Win32MainWindow.h"

#include "app/unMyTools.h"
#include "platform/Errors.h"
#include "platform/win32/Win32Platform.h"
#include "ui/win32/Win32Helpers.h"
#include "ui/win32/res/resource.h"
#include "app/Corrections.h"
#include "app/Presets.h"

#include <commctrl.h>
#include <shellapi.h>

#include <cstring>
#include <string>

namespace orv::win32 {

namespace {

// The group box gbEQ and, inside it, each band's slider and label (pixels, 96 dpi).
constexpr int kGroupLeft = 6;
constexpr int kGroupTop = 7;
constexpr int kGroupWidth = 469;
constexpr int kGroupHeight = 207;
constexpr int kSliderTop = 28;
constexpr int kSliderWidth = 45;
constexpr int kSliderHeight = 150;
constexpr int kLabelTop = 176;
constexpr int kLabelHeight = 13;

struct TBandLayout {
    int sliderLeft;
    int labelLeft;
    int labelWidth;
    const wchar_t* caption;
};
constexpr std::array<TBandLayout, kBandCount> kBandLayout = {{
    {5, 13, 24, L"30Hz"},
    {50, 55, 24, L"60Hz"},
    {95, 98, 30, L"120Hz"},
    {140, 144, 30, L"250Hz"},
    {185, 188, 30, L"500Hz"},
    {230, 236, 24, L"1KHz"},
    {275, 281, 24, L"2KHz"},
    {320, 327, 24, L"4KHz"},
    {365, 371, 24, L"8KHz"},
    {410, 414, 30, L"16KHz"},
}};

constexpr DWORD kMainStyle =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
// No WS_CLIPCHILDREN: the group box paints no interior, so the window's own background
// must be erased under it.
constexpr DWORD kMainExStyle = WS_EX_APPWINDOW;

}  // namespace

TWin32MainWindow::TWin32MainWindow(HINSTANCE instance) : fInstance(instance) {}

TWin32MainWindow::~TWin32MainWindow() {
    if (HWND hwnd = fHwnd.load()) {
        // Torn down without a close: no quit request for a loop that has ended already.
        fQuitOnDestroy = false;
        ::DestroyWindow(hwnd);
    }
    if (fPopupMenu) ::DestroyMenu(fPopupMenu);
    if (fFont) ::DeleteObject(fFont);
    if (fGroupFont) ::DeleteObject(fGroupFont);
    if (fIcon) ::DestroyIcon(fIcon);
    if (fSmallIcon) ::DestroyIcon(fSmallIcon);
}

void TWin32MainWindow::Create(TfrmMain& frm, TEqDoor& door) {
    fFrm = &frm;
    fDoor = &door;
    fFont = MakeTahoma(11, false);
    fGroupFont = MakeTahoma(12, true);
    fIcon = static_cast<HICON>(::LoadImageW(fInstance, MAKEINTRESOURCEW(IDI_MAINICON), IMAGE_ICON,
                                            32, 32, LR_DEFAULTCOLOR));
    fSmallIcon = static_cast<HICON>(::LoadImageW(fInstance, MAKEINTRESOURCEW(IDI_MAINICON),
                                                 IMAGE_ICON, ::GetSystemMetrics(SM_CXSMICON),
                                                 ::GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));

    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = &TWin32MainWindow::WndProc;
    wc.hInstance = fInstance;
    wc.hIcon = fIcon;
    wc.hIconSm = fSmallIcon;
    wc.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kMainWindowClass;
    ::RegisterClassExW(&wc);

    // Main menu: Options (Setup, Hotkeys…, separator, Quit), Update controls, About.
    fMainMenu = ::CreateMenu();
    HMENU options = ::CreatePopupMenu();
    ::AppendMenuW(options, MF_STRING, IDM_SETUP, L"Setup");
    ::AppendMenuW(options, MF_STRING, IDM_HOTKEYS, kHotkeysItem);
    ::AppendMenuW(options, MF_SEPARATOR, 0, nullptr);
    ::AppendMenuW(options, MF_STRING, IDM_QUIT, L"Quit");
    ::AppendMenuW(fMainMenu, MF_POPUP, reinterpret_cast<UINT_PTR>(options), L"Options");
    ::AppendMenuW(fMainMenu, MF_STRING, IDM_UPDATE, L"Update controls");
    ::AppendMenuW(fMainMenu, MF_STRING, IDM_ABOUT, L"About");

    fPopupMenu = ::CreatePopupMenu();
    BuildTrayMenu();

    // Outer size for the fixed client area, centred on the work area.
    RECT rc{0, 0, kMainClientWidth, kMainClientHeight};
    ::AdjustWindowRectEx(&rc, kMainStyle, TRUE, kMainExStyle);
    const int width = rc.right - rc.left;
    const int height = rc.bottom - rc.top;
    const POINT origin = CentredOrigin(nullptr, width, height);

    HWND hwnd = ::CreateWindowExW(kMainExStyle, kMainWindowClass, kMainWindowCaption, kMainStyle,
                                  origin.x, origin.y, width, height, nullptr, fMainMenu, fInstance,
                                  this);
    if (!hwnd) throw PlatformError("Cannot create the main window");
    // A menu bar that wraps would eat client height: make sure the client area is exact.
    RECT client{};
    ::GetClientRect(hwnd, &client);
    if (client.bottom != kMainClientHeight || client.right != kMainClientWidth) {
        ::SetWindowPos(hwnd, nullptr, 0, 0, width + (kMainClientWidth - client.right),
                       height + (kMainClientHeight - client.bottom),
                       SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }

    CreateControls();
    BindSliders();
    fTaskbarCreatedMessage = ::RegisterWindowMessageW(L"TaskbarCreated");
    SetTrayIconVisible(true);
}

void TWin32MainWindow::CreateControls() {
    HWND hwnd = fHwnd.load();
    for (std::size_t band = 0; band < kBandCount; ++band) {
        const auto& layout = kBandLayout[band];
        HWND tb = ::CreateWindowExW(
            0, TRACKBAR_CLASSW, L"",
            WS_CHILD | WS_VISIBLE | WS_TABSTOP | TBS_VERT | TBS_BOTH | TBS_AUTOTICKS | TBS_TOOLTIPS,
            kGroupLeft + layout.sliderLeft, kGroupTop + kSliderTop, kSliderWidth, kSliderHeight,
            hwnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_TB_FIRST + band)), fInstance,
            nullptr);
        ::SendMessageW(tb, TBM_SETRANGEMIN, FALSE, kMinLevel);
        ::SendMessageW(tb, TBM_SETRANGEMAX, FALSE, kMaxLevel);
        ::SendMessageW(tb, TBM_SETLINESIZE, 0, 1);
        ::SendMessageW(tb, TBM_SETPAGESIZE, 0, 2);
        ::SendMessageW(tb, TBM_SETTICFREQ, 1, 0);
        ::SendMessageW(tb, TBM_SETTIPSIDE, TBTS_LEFT, 0);
        ::SendMessageW(tb, TBM_SETPOS, TRUE, 0);
        ::SendMessageW(tb, WM_SETFONT, reinterpret_cast<WPARAM>(fFont), FALSE);
        fTrackBars[band] = tb;

        HWND label = ::CreateWindowExW(
            0, L"STATIC", layout.caption, WS_CHILD | WS_VISIBLE | SS_LEFT,
            kGroupLeft + layout.labelLeft, kGroupTop + kLabelTop, layout.labelWidth, kLabelHeight,
            hwnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_LABEL_FIRST + band)),
            fInstance, nullptr);
        ::SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(fFont), FALSE);
        fLabels[band] = label;
    }
    // The group box comes last, at the bottom of the z-order, and clips the sliders and
    // labels out of what it paints. They are the main window's own children (not the group
    // box's) so that their scroll notifications reach this window procedure.
    fGroupBox = ::CreateWindowExW(0, L"BUTTON", L"",
                                  WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | BS_GROUPBOX,
                                  kGroupLeft, kGroupTop, kGroupWidth, kGroupHeight, hwnd,
                                  reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_GBEQ)),
                                  fInstance, nullptr);
    ::SendMessageW(fGroupBox, WM_SETFONT, reinterpret_cast<WPARAM>(fGroupFont), FALSE);
    ::SetWindowPos(fGroupBox, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void TWin32MainWindow::BindSliders() {
    for (std::size_t band = 0; band < kBandCount; ++band) {
        TTrackBar& model = fFrm->Slider(band);
        HWND tb = fTrackBars[band];
        // The models move on this thread only: the door runs every command here (running
        // elsewhere stays off on Windows), and the card watch touches no slider.
        model.OnPositionShown = [tb](int position) {
            ::SendMessageW(tb, TBM_SETPOS, TRUE, position);
        };
        model.OnEnabledShown = [tb](bool enabled) { ::EnableWindow(tb, enabled ? TRUE : FALSE); };
        ::SendMessageW(tb, TBM_SETPOS, TRUE, model.Position());
        ::EnableWindow(tb, model.Enabled() ? TRUE : FALSE);
    }
}

void TWin32MainWindow::Wake() {
    if (HWND hwnd = fHwnd.load()) ::PostMessageW(hwnd, kWakeMessage, 0, 0);
}

void TWin32MainWindow::HoldClose() { ++fCloseHolds; }

void TWin32MainWindow::ReleaseClose() {
    if (--fCloseHolds == 0 && fCloseRequested) {
        fCloseRequested = false;
        if (HWND hwnd = fHwnd.load()) ::PostMessageW(hwnd, WM_CLOSE, 0, 0);
    }
}

LRESULT CALLBACK TWin32MainWindow::WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    TWin32MainWindow* self = nullptr;
    if (msg == WM_NCCREATE) {
        self = static_cast<TWin32MainWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        self->fHwnd.store(hwnd);
    } else {
        self = reinterpret_cast<TWin32MainWindow*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    }
    if (!self) return ::DefWindowProcW(hwnd, msg, wParam, lParam);
    return self->HandleMessage(msg, wParam, lParam);
}

LRESULT TWin32MainWindow::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    HWND hwnd = fHwnd.load();
    switch (msg) {
    case kWakeMessage:
        fDoor->RunPending();
        return 0;
    case kTrayCallbackMessage:
        OnTrayCallback(lParam);
        return 0;
    case kForegroundMessage:
        fFrm->RunHandler([this] { fFrm->ForegroundTick(); });
        return 0;
    case WM_HOTKEY:
        // Also while the window is hidden: the message comes to the window, not to the focus.
        fFrm->RunHandler([this, wParam] { fFrm->HotkeyPressed(static_cast<int>(wParam)); });
        return 0;
    case WM_TIMER:
        if (wParam == kForegroundTimerId) {
            fFrm->RunHandler([this] { fFrm->ForegroundTick(); });
            return 0;
        }
        break;
    case WM_VSCROLL:
        if (lParam) OnVScroll(reinterpret_cast<HWND>(lParam));
        return 0;
    case WM_COMMAND:
        // Menu items and accelerators only; the controls send nothing we act on.
        if (lParam == 0) OnCommand(LOWORD(wParam));
        return 0;
    case WM_SYSCOMMAND:
        if ((wParam & 0xFFF0) == SC_MINIMIZE) {
            OnMinimised();
            return 0;
        }
        break;
    case WM_SIZE:
        // Minimised by other means than the minimise box (the taskbar, ShowWindow).
        if (wParam == SIZE_MINIMIZED && !fMinimising && ::IsWindowVisible(hwnd)) OnMinimised();
        break;
    case WM_CLOSE:
        OnClose();
        return 0;
    case WM_DESTROY:
        SetTrayIconVisible(false);
        if (fQuitOnDestroy) ::PostQuitMessage(0);
        return 0;
    case WM_NCDESTROY:
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        fHwnd.store(nullptr);
        break;
    default:
        if (msg == fTaskbarCreatedMessage && fTaskbarCreatedMessage != 0) {
            // Explorer restarted: the notification area forgot our icon.
            if (fTrayVisible) AddTrayIcon();
            return 0;
        }
        break;
    }
    return ::DefWindowProcW(hwnd, msg, wParam, lParam);
}

int TWin32MainWindow::BandOf(HWND control) const {
    for (std::size_t band = 0; band < kBandCount; ++band) {
        if (fTrackBars[band] == control) return static_cast<int>(band);
    }
    return -1;
}

void TWin32MainWindow::OnVScroll(HWND control) {
    const int band = BandOf(control);
    if (band < 0) return;
    TTrackBar& model = fFrm->Slider(static_cast<std::size_t>(band));
    const int nativePosition = static_cast<int>(::SendMessageW(control, TBM_GETPOS, 0, 0));
    const TCommandFate fate = fDoor->UserSliderMove(
        [this, &model, nativePosition] { fFrm->RunHandler([&model, nativePosition] { model.UserScroll(nativePosition); }); });
    // Dropped inside a command: the control shows the model's position again.
    if (fate == TCommandFate::Dropped) ::SendMessageW(control, TBM_SETPOS, TRUE, model.Position());
}

void TWin32MainWindow::OnCommand(int id) {
    switch (id) {
    case IDM_SETUP:
        fFrm->Click(&TfrmMain::muSetupClick);
        break;
    case IDM_QUIT:
        fFrm->Click(&TfrmMain::muQuitClick);
        break;
    case IDM_UPDATE:
        fFrm->Click(&TfrmMain::muUpdateClick);
        break;
    case IDM_ABOUT:
        fFrm->Click(&TfrmMain::About1Click);
        break;
    case IDM_TRAY_SHOW:
        fFrm->Click(&TfrmMain::Show1Click);
        break;
    case IDM_TRAY_QUIT:
        fFrm->Click(&TfrmMain::Quit1Click);
        break;
    case IDM_TRAY_WEB:
        fFrm->RunHandler([this] { OpenWebRemote(); });
        break;
    case IDM_TRAY_PAIR:
        fFrm->RunHandler([this] { PairPhone(); });
        break;
    case IDM_TRAY_AUTO:
        fFrm->Click(&TfrmMain::AutoPresetsClick);
        break;
    case IDM_TRAY_CORRECTION:
        fFrm->Click(&TfrmMain::CorrectionClick);
        break;
    case IDM_HOTKEYS:
    case IDM_TRAY_HOTKEYS:
        fFrm->Click(&TfrmMain::muHotkeysClick);
        break;
    default:
        if (id >= IDM_TRAY_PRESET_FIRST && id < IDM_TRAY_PRESET_FIRST + static_cast<int>(kMaxPresets))
            ApplyTrayPreset(static_cast<std::size_t>(id - IDM_TRAY_PRESET_FIRST));
        break;
    }
}

void TWin32MainWindow::OnTrayCallback(LPARAM event) {
    switch (static_cast<UINT>(event)) {
    case WM_RBUTTONUP:
        ShowTrayMenu();
        break;
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDBLCLK:
        fFrm->Click(&TfrmMain::TrayIcon1DblClick);
        break;
    default:
        break;
    }
}

void TWin32MainWindow::BuildTrayMenu() {
    while (::GetMenuItemCount(fPopupMenu) > 0) ::DeleteMenu(fPopupMenu, 0, MF_BYPOSITION);  // frees the old submenu
    fTrayPresetLevels.clear();
    ::AppendMenuW(fPopupMenu, MF_STRING, IDM_TRAY_SHOW, L"Show");

    std::vector<TPreset> presets;
    if (TPresetStore* store = fFrm ? fFrm->Presets() : nullptr) presets = store->List();
    if (presets.size() > kMaxPresets) presets.resize(kMaxPresets);
    HMENU sub = ::CreatePopupMenu();
    for (std::size_t i = 0; i < presets.size(); ++i) {
        // A name's "&" would otherwise underline the next letter.
        std::wstring label;
        for (char16_t c : FromUtf8(presets[i].name)) {
            if (c == u'&') label += L'&';
            label += static_cast<wchar_t>(c);
        }
        ::AppendMenuW(sub, MF_STRING, IDM_TRAY_PRESET_FIRST + i, label.c_str());
        fTrayPresetLevels.push_back(presets[i].levels);
    }
    ::AppendMenuW(fPopupMenu, MF_POPUP | (presets.empty() ? MF_GRAYED : 0), reinterpret_cast<UINT_PTR>(sub),
                  L"Presets");

    // The rules are edited on the web page; here they are only turned on and off.
    const TAutoPresets* rules = fFrm ? fFrm->AutoPresets() : nullptr;
    ::AppendMenuW(fPopupMenu, MF_STRING | (rules ? 0 : MF_GRAYED) | (rules && rules->Enabled() ? MF_CHECKED : 0),
                  IDM_TRAY_AUTO, L"Automatic presets");
    // Where the equalizer runs a headphone correction: on, or bypassed (grey while none is
    // kept for the output in use, checked while on).
    if (TCorrections* corrections = fFrm ? fFrm->Corrections() : nullptr) {
        const TCorrections::TView view = corrections->View();
        if (view.mode != TCorrectionMode::None) {
            ::AppendMenuW(fPopupMenu, MF_STRING | (view.active ? 0 : MF_GRAYED) | (view.on ? MF_CHECKED : 0),
                          IDM_TRAY_CORRECTION, L"Headphone correction");
        }
    }
    ::AppendMenuW(fPopupMenu, MF_STRING, IDM_TRAY_HOTKEYS, kHotkeysItem);

    const bool webOn = fFrm && fFrm->WebRemotePort() != 0;
    ::AppendMenuW(fPopupMenu, MF_STRING | (webOn ? 0 : MF_GRAYED), IDM_TRAY_WEB, L"Open web remote");
    ::AppendMenuW(fPopupMenu, MF_STRING | (webOn ? 0 : MF_GRAYED), IDM_TRAY_PAIR, L"Pair a phone\u2026");
    ::AppendMenuW(fPopupMenu, MF_STRING, IDM_TRAY_QUIT, L"Quit");
}

void TWin32MainWindow::ApplyTrayPreset(std::size_t index) {
    if (index >= fTrayPresetLevels.size()) return;
    // The curve the user saw when choosing, even if the preset changed since.
    fFrm->UserCommand(TEqCommand::ApplyCurve(fTrayPresetLevels[index]));
}

void TWin32MainWindow::OpenWebRemote() {
    const std::uint16_t port = fFrm->WebRemotePort();
    if (port == 0) return;
    // On the "Open on your phone" view: its QR code takes the page to the phone.
    ShellOpen(L"open", FromUtf8("http://localhost:" + std::to_string(port) + "/#phone"));
}

void TWin32MainWindow::PairPhone() {
    const auto code = fFrm->NewPairingCode();
    if (!code) return;
    const std::string text = "On the phone, open the web remote and enter the code\n\n        " + code->code.substr(0, 3) +
                             " " + code->code.substr(3) + "\n\nIt pairs one phone, once, within " +
                             std::to_string(code->minutes) +
                             " minutes. This PC's page also shows a QR code that pairs by scanning, and lists the "
                             "paired devices to rename or remove.\n\nOpen this PC's page now?";
    const UString utf16 = FromUtf8(text);
    const std::wstring wide(utf16.begin(), utf16.end());
    if (::MessageBoxW(fHwnd.load(), wide.c_str(), L"Pair a phone", MB_YESNO | MB_ICONINFORMATION) == IDYES) {
        OpenWebRemote();
    }
}

void TWin32MainWindow::ShowTrayMenu() {
    HWND hwnd = fHwnd.load();
    BuildTrayMenu();
    // Without the foreground the menu would not close when the user clicks elsewhere.
    ::SetForegroundWindow(hwnd);
    POINT pt{};
    ::GetCursorPos(&pt);
    ::TrackPopupMenu(fPopupMenu, TPM_RIGHTBUTTON | TPM_BOTTOMALIGN | TPM_RIGHTALIGN, pt.x, pt.y, 0,
                     hwnd, nullptr);
    ::PostMessageW(hwnd, WM_NULL, 0, 0);
}

void TWin32MainWindow::OnMinimised() {
    fMinimising = true;
    fFrm->RunHandler([this] { fFrm->ApplicationEvents1Minimize(); });
    fMinimising = false;
}

void TWin32MainWindow::OnClose() {
    HWND hwnd = fHwnd.load();
    if (fClosing || !hwnd) return;
    if (fCloseHolds > 0) {
        // Start-up or a modal dialog is running on this stack: close once it has ended.
        fCloseRequested = true;
        return;
    }
    if (fDoor->IsBusy()) {
        // A command or drive is running further up this stack, and stopping the server
        // waits for the connections, one of which waits for that command: close after it.
        if (fDoor->RunAfterCommand([this] {
                if (HWND h = fHwnd.load()) ::PostMessageW(h, WM_CLOSE, 0, 0);
            })) {
            return;
        }
    }
    fClosing = true;
    try {
        fFrm->StopServer();
    } catch (...) {
        // Nothing may keep the program from ending.
    }
    ::DestroyWindow(hwnd);
}

// ---- IMainView ----

void TWin32MainWindow::SetEqCaption(const UString& caption) {
    ::SetWindowTextW(fGroupBox, W(caption));
}

void TWin32MainWindow::ShowMainWindow() { ::ShowWindow(fHwnd.load(), SW_SHOW); }

void TWin32MainWindow::SetWindowMinimised(bool minimised) {
    HWND hwnd = fHwnd.load();
    if (minimised) {
        // A hidden window keeps its state until it is shown again; only a visible one is
        // minimised on screen.
        if (::IsWindowVisible(hwnd) && !::IsIconic(hwnd)) {
            fMinimising = true;
            ::ShowWindow(hwnd, SW_MINIMIZE);
            fMinimising = false;
        }
    } else if (::IsIconic(hwnd)) {
        ::ShowWindow(hwnd, SW_RESTORE);
    }
}

void TWin32MainWindow::BringToFront() {
    HWND hwnd = fHwnd.load();
    ::SetForegroundWindow(hwnd);
    ::BringWindowToTop(hwnd);
}

void TWin32MainWindow::HideMainWindow() { ::ShowWindow(fHwnd.load(), SW_HIDE); }

bool TWin32MainWindow::AddTrayIcon() {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = fHwnd.load();
    data.uID = kTrayIconId;
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    data.uCallbackMessage = kTrayCallbackMessage;
    data.hIcon = fSmallIcon ? fSmallIcon : fIcon;
    std::wcsncpy(data.szTip, fTrayTip.c_str(), sizeof(data.szTip) / sizeof(data.szTip[0]) - 1);
    return ::Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
}

void TWin32MainWindow::SetActivePreset(const UString& name) {
    fTrayTip = kTrayHint;
    if (!name.empty()) fTrayTip += L"\nPreset: " + std::wstring(W(name));
    if (!fTrayVisible) return;
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = fHwnd.load();
    data.uID = kTrayIconId;
    data.uFlags = NIF_TIP;
    std::wcsncpy(data.szTip, fTrayTip.c_str(), sizeof(data.szTip) / sizeof(data.szTip[0]) - 1);
    ::Shell_NotifyIconW(NIM_MODIFY, &data);
}

void TWin32MainWindow::WatchForeground(TWin32ForegroundSource& source) {
    HWND hwnd = fHwnd.load();
    if (!hwnd) return;
    source.Watch(hwnd, kForegroundMessage);
    ::SetTimer(hwnd, kForegroundTimerId, kForegroundPollMs, nullptr);
}

void TWin32MainWindow::SetTrayIconVisible(bool visible) {
    if (visible == fTrayVisible) return;
    if (visible) {
        AddTrayIcon();
    } else {
        NOTIFYICONDATAW data{};
        data.cbSize = sizeof(data);
        data.hWnd = fHwnd.load();
        data.uID = kTrayIconId;
        ::Shell_NotifyIconW(NIM_DELETE, &data);
    }
    fTrayVisible = visible;
}

void TWin32MainWindow::CloseMainWindow() {
    if (HWND hwnd = fHwnd.load()) ::PostMessageW(hwnd, WM_CLOSE, 0, 0);
}

void TWin32MainWindow::ShowErrorMessage(const UString& shortText, const UString& longText,
                                        const UString& detailText, const UString& footer) {
    TCloseHold hold(*this);
    ::orv::ShowErrorMessage(fDialogs, shortText, longText, detailText, footer);
}

void TWin32MainWindow::ShowErrorBox(const UString& text) {
    HWND hwnd = fHwnd.load();
    HWND owner = (hwnd && ::IsWindowVisible(hwnd)) ? hwnd : nullptr;
    ShowStandardErrorBox(owner, text);
}

int TWin32MainWindow::ShowSetupDialog(TfrmSetup& dialog) {
    TCloseHold hold(*this);
    return RunSetupDialog(fInstance, fHwnd.load(), dialog);
}

int TWin32MainWindow::ShowHotkeysDialog(THotkeysDialog& dialog) {
    TCloseHold hold(*this);
    HWND hwnd = fHwnd.load();
    // Centred on the main window when it is up, else on the screen.
    return RunHotkeysDialog(fInstance, hwnd && ::IsWindowVisible(hwnd) ? hwnd : nullptr, dialog);
}

void TWin32MainWindow::ShowNotification(const UString& title, const UString& text) {
    // The balloon belongs to the tray icon: with the window shown, the sliders say it already.
    if (!fTrayVisible) return;
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = fHwnd.load();
    data.uID = kTrayIconId;
    data.uFlags = NIF_INFO;
    data.dwInfoFlags = NIIF_INFO | NIIF_NOSOUND;
    std::wcsncpy(data.szInfoTitle, W(title), sizeof(data.szInfoTitle) / sizeof(data.szInfoTitle[0]) - 1);
    std::wcsncpy(data.szInfo, W(text), sizeof(data.szInfo) / sizeof(data.szInfo[0]) - 1);
    ::Shell_NotifyIconW(NIM_MODIFY, &data);
    fLastNotification = std::wstring(W(title)) + L"\n" + W(text);
}

void TWin32MainWindow::ShowAboutBox() {
    TCloseHold hold(*this);
    RunAboutBox(fInstance, fHwnd.load(), fIcon, fDialogs);
}

}  // namespace orv::win32
