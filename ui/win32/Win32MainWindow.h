// The main window frmMain on Win32: group box, ten trackbars and labels, main menu, tray
// icon with its pop-up menu. The window is a view: every command goes to TfrmMain's named
// handlers, and the trackbars show TfrmMain's slider models.
#pragma once

#include "app/EqDoor.h"
#include "app/MainView.h"
#include "app/unMain.h"
#include "platform/win32/Win32Foreground.h"
#include "ui/win32/Win32Dialogs.h"

#include <windows.h>

#include <array>
#include <vector>
#include <atomic>

namespace orv::win32 {

inline constexpr const wchar_t* kMainWindowClass = L"TfrmMain";
inline constexpr const wchar_t* kMainWindowCaption = L"OrvatoneServer  by Orvatone";
inline constexpr const wchar_t* kTrayHint = L"Belvista RemoteEQ";
inline constexpr const wchar_t* kHotkeysItem = L"Hotkeys\u2026";  // Options and the tray

// Private messages of the main window. Posted, never sent (see Wake).
inline constexpr UINT kWakeMessage = WM_APP + 1;          // TEqDoor has work
inline constexpr UINT kTrayCallbackMessage = WM_APP + 2;  // tray icon mouse events
inline constexpr UINT kForegroundMessage = WM_APP + 3;    // another program came to the front
inline constexpr UINT kTrayIconId = 1;
inline constexpr UINT_PTR kForegroundTimerId = 1;          // the poll of the program in front

inline constexpr int kMainClientWidth = 484;
inline constexpr int kMainClientHeight = 223;

class TWin32MainWindow final : public IMainView {
public:
    explicit TWin32MainWindow(HINSTANCE instance);
    ~TWin32MainWindow() override;
    TWin32MainWindow(const TWin32MainWindow&) = delete;
    TWin32MainWindow& operator=(const TWin32MainWindow&) = delete;

    // Creates the window hidden, its controls bound to frm's sliders, and the tray icon
    // (visible from the start).
    void Create(TfrmMain& frm, TEqDoor& door);
    HWND Handle() const { return fHwnd.load(); }
    // The task dialog and shell services the window's dialogs use.
    ITaskDialogPlatform& Dialogs() { return fDialogs; }
    // The tray pop-up menu, built afresh as the tray does before showing it: Show, Presets
    // (the store's presets now), Open web remote, Quit.
    HMENU TrayMenu() {
        BuildTrayMenu();
        return fPopupMenu;
    }

    // Before start-up: the program in front is followed, by the system's event and by a poll
    // every 250 ms (TfrmMain::ForegroundTick).
    void WatchForeground(TWin32ForegroundSource& source);
    // The tray icon's tip as set last.
    const std::wstring& TrayTip() const { return fTrayTip; }

    // Any thread: asks the UI thread to run the door's waiting commands. PostMessage, never SendMessage: a
    // sent message would be handled inside another command's drive (the UI thread blocked
    // in SendMessageW to the control panel still takes sent messages).
    void Wake();

    // While one is alive (start-up, a modal dialog) a close request waits until the last
    // has ended.
    class TCloseHold {
    public:
        explicit TCloseHold(TWin32MainWindow& window) : fWindow(window) { fWindow.HoldClose(); }
        ~TCloseHold() { fWindow.ReleaseClose(); }
        TCloseHold(const TCloseHold&) = delete;
        TCloseHold& operator=(const TCloseHold&) = delete;

    private:
        TWin32MainWindow& fWindow;
    };

    // IMainView
    void SetEqCaption(const UString& caption) override;
    void ShowMainWindow() override;
    void SetWindowMinimised(bool minimised) override;
    void BringToFront() override;
    void HideMainWindow() override;
    void SetTrayIconVisible(bool visible) override;
    void CloseMainWindow() override;
    void ShowErrorMessage(const UString& shortText, const UString& longText,
                          const UString& detailText, const UString& footer) override;
    void ShowErrorBox(const UString& text) override;
    int ShowSetupDialog(TfrmSetup& dialog) override;
    void ShowAboutBox() override;
    void SetActivePreset(const UString& name) override;
    int ShowHotkeysDialog(THotkeysDialog& dialog) override;
    void ShowNotification(const UString& title, const UString& text) override;
    // The last notification's title and text (one line each), "" none yet.
    const std::wstring& LastNotification() const { return fLastNotification; }

private:
    void HoldClose();
    void ReleaseClose();
    static LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam);
    void CreateControls();
    void BindSliders();
    void OnVScroll(HWND control);
    void OnCommand(int id);
    void OnTrayCallback(LPARAM event);
    void OnClose();
    void OnMinimised();
    void ShowTrayMenu();
    void BuildTrayMenu();
    void ApplyTrayPreset(std::size_t index);
    void OpenWebRemote();
    void PairPhone();
    bool AddTrayIcon();
    int BandOf(HWND control) const;

    HINSTANCE fInstance;
    TWin32TaskDialogPlatform fDialogs;
    std::atomic<HWND> fHwnd{nullptr};
    TfrmMain* fFrm = nullptr;
    TEqDoor* fDoor = nullptr;
    HWND fGroupBox = nullptr;
    std::array<HWND, kBandCount> fTrackBars{};
    std::array<HWND, kBandCount> fLabels{};
    HMENU fMainMenu = nullptr;
    HMENU fPopupMenu = nullptr;
    // The curves the Presets submenu listed when it last opened, by item.
    std::vector<TLevels> fTrayPresetLevels;
    HFONT fFont = nullptr;       // Tahoma, 11 px
    HFONT fGroupFont = nullptr;  // Tahoma bold, 12 px
    HICON fIcon = nullptr;
    HICON fSmallIcon = nullptr;
    UINT fTaskbarCreatedMessage = 0;
    std::wstring fTrayTip = kTrayHint;
    std::wstring fLastNotification;
    bool fTrayVisible = false;
    bool fMinimising = false;
    bool fClosing = false;
    bool fQuitOnDestroy = true;
    int fCloseHolds = 0;
    bool fCloseRequested = false;
};

}  // namespace orv::win32
