#include "ui/win32/Win32Dialogs.h"

#include "app/unAbout.h"
#include "app/unMyTools.h"
#include "platform/win32/Win32Platform.h"
#include "ui/win32/Win32TaskDialog.h"
#include "ui/win32/res/resource.h"

#include <commctrl.h>

#include <exception>
#include <string>

namespace orv::win32 {

namespace {

// ---- Task dialog ----

using TaskDialogIndirectFn = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);

TaskDialogIndirectFn FindTaskDialogIndirect() {
    // Common controls 6 (the manifest asks for it) exports it; older ones do not.
    HMODULE comctl = ::GetModuleHandleW(L"comctl32.dll");
    if (!comctl) comctl = ::LoadLibraryW(L"comctl32.dll");
    if (!comctl) return nullptr;
    return reinterpret_cast<TaskDialogIndirectFn>(
        reinterpret_cast<void*>(::GetProcAddress(comctl, "TaskDialogIndirect")));
}

HICON StandardIcon(TTaskDialogIcon icon, int size) {
    LPCWSTR id = nullptr;
    switch (icon) {
    case TTaskDialogIcon::tiWarning: id = IDI_WARNING; break;
    case TTaskDialogIcon::tiQuestion: id = IDI_QUESTION; break;
    case TTaskDialogIcon::tiError: id = IDI_ERROR; break;
    case TTaskDialogIcon::tiInformation: id = IDI_INFORMATION; break;
    case TTaskDialogIcon::tiShield: id = IDI_SHIELD; break;
    case TTaskDialogIcon::tiBlank:
    case TTaskDialogIcon::tiNotUsed: return nullptr;
    }
    return static_cast<HICON>(::LoadImageW(nullptr, id, IMAGE_ICON, size, size, LR_SHARED));
}

const wchar_t* OrNull(const UString& text) { return text.empty() ? nullptr : W(text); }

struct TCallbackData {
    const TTaskDialogSettings* settings;
};

HRESULT CALLBACK TaskDialogCallback(HWND hwnd, UINT notification, WPARAM, LPARAM lParam,
                                    LONG_PTR refData) {
    auto* data = reinterpret_cast<TCallbackData*>(refData);
    if (notification == TDN_HYPERLINK_CLICKED && data && data->settings->onHyperlinkClick) {
        try {
            data->settings->onHyperlinkClick(U(reinterpret_cast<const wchar_t*>(lParam)));
        } catch (...) {
            // Nothing may unwind through the system's dialog.
        }
    } else if (notification == TDN_CREATED) {
        // Centred on the screen, as the application-parented dialog opens.
        RECT rc{};
        ::GetWindowRect(hwnd, &rc);
        RECT work{};
        ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
        const int w = rc.right - rc.left;
        const int h = rc.bottom - rc.top;
        ::SetWindowPos(hwnd, nullptr, work.left + ((work.right - work.left) - w) / 2,
                       work.top + ((work.bottom - work.top) - h) / 2, 0, 0,
                       SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        ::SetForegroundWindow(hwnd);
    }
    return S_OK;
}

class TWin32TaskDialog final : public ITaskDialog {
public:
    int Execute(const TTaskDialogSettings& s) override {
        const UString caption = s.title.empty() ? ProgramTitle() : s.title;
        // The helper asks for the own window ("always", never the native dialog): it looks
        // the same everywhere, and Wine's native one cuts the details control's text.
        if (s.alwaysOwnWindow) return RunOwnTaskDialog(s, caption);
        TaskDialogIndirectFn taskDialogIndirect = FindTaskDialogIndirect();
        if (!taskDialogIndirect) return RunOwnTaskDialog(s, caption);

        TCallbackData callbackData{&s};
        TASKDIALOGCONFIG config{};
        config.cbSize = sizeof(config);
        config.hwndParent = nullptr;  // the application, not a window
        // Esc and the close box close it like the own-window dialog does.
        config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION;
        if (s.hyperlinks) config.dwFlags |= TDF_ENABLE_HYPERLINKS;
        // TCommonButton's bits are the TDCBF_* bits, in the same order.
        config.dwCommonButtons = static_cast<TASKDIALOG_COMMON_BUTTON_FLAGS>(s.buttons & 0x3F);
        if (config.dwCommonButtons == 0) config.dwCommonButtons = TDCBF_OK_BUTTON;
        config.pszWindowTitle = W(caption);
        if (HICON icon = StandardIcon(s.icon, ::GetSystemMetrics(SM_CXICON))) {
            config.dwFlags |= TDF_USE_HICON_MAIN;
            config.hMainIcon = icon;
        }
        config.pszMainInstruction = OrNull(s.instruction);
        config.pszContent = OrNull(s.content);
        if (!s.expandedText.empty()) {
            // Collapsed at start: TDF_EXPANDED_BY_DEFAULT stays off.
            config.pszExpandedInformation = W(s.expandedText);
            config.pszExpandedControlText = OrNull(s.expandControlText);
            config.pszCollapsedControlText = OrNull(s.collapseControlText);
        }
        if (!s.footer.empty()) {
            config.pszFooter = W(s.footer);
            if (s.footerIcon == TTaskDialogFooterIcon::tfiInformation) {
                config.dwFlags |= TDF_USE_HICON_FOOTER;
                config.hFooterIcon = StandardIcon(TTaskDialogIcon::tiInformation,
                                                  ::GetSystemMetrics(SM_CXSMICON));
            }
        }
        config.cxWidth = static_cast<UINT>(PixelsToTaskDialogUnits(s.minWidth));
        config.pfCallback = &TaskDialogCallback;
        config.lpCallbackData = reinterpret_cast<LONG_PTR>(&callbackData);

        int button = 0;
        if (FAILED(taskDialogIndirect(&config, &button, nullptr, nullptr))) {
            return RunOwnTaskDialog(s, caption);
        }
        return button;
    }
};

// ---- Dialog shells for the setup dialog and the about box ----

// An empty in-memory dialog template: the controls are made in pixels in WM_INITDIALOG,
// since the layouts are given in pixels, not dialog units.
struct TEmptyTemplate {
    alignas(4) WORD words[12];
};

TEmptyTemplate MakeEmptyTemplate() {
    TEmptyTemplate t{};
    const DWORD style = DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU;
    t.words[0] = LOWORD(style);
    t.words[1] = HIWORD(style);
    // exStyle 0, no items, position and size set later, no menu, default class, no title.
    return t;
}

HFONT MakeTahoma(int pixelHeight, bool bold, bool underline = false) {
    return ::CreateFontW(-pixelHeight, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE,
                         underline ? TRUE : FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                         CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                         L"Tahoma");
}

// Fonts of one dialog, released when it closes.
class TFontSet {
public:
    HFONT Get(int pixelHeight, bool bold, bool underline = false) {
        for (auto& entry : fFonts) {
            if (entry.height == pixelHeight && entry.bold == bold && entry.underline == underline) {
                return entry.font;
            }
        }
        HFONT font = MakeTahoma(pixelHeight, bold, underline);
        fFonts.push_back({pixelHeight, bold, underline, font});
        return font;
    }
    ~TFontSet() {
        for (auto& entry : fFonts) ::DeleteObject(entry.font);
    }

private:
    struct Entry {
        int height;
        bool bold;
        bool underline;
        HFONT font;
    };
    std::vector<Entry> fFonts;
};

// Sizes the dialog to the client area and centres it on the owner (the screen without one).
void PlaceDialog(HWND dialog, HWND owner, int clientWidth, int clientHeight) {
    RECT rc{0, 0, clientWidth, clientHeight};
    ::AdjustWindowRectEx(&rc, static_cast<DWORD>(::GetWindowLongPtrW(dialog, GWL_STYLE)), FALSE,
                         static_cast<DWORD>(::GetWindowLongPtrW(dialog, GWL_EXSTYLE)));
    const int width = rc.right - rc.left;
    const int height = rc.bottom - rc.top;
    RECT anchor{};
    if (owner) {
        ::GetWindowRect(owner, &anchor);
    } else {
        ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &anchor, 0);
    }
    const int left = anchor.left + ((anchor.right - anchor.left) - width) / 2;
    const int top = anchor.top + ((anchor.bottom - anchor.top) - height) / 2;
    ::SetWindowPos(dialog, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

HWND AddControl(HWND dialog, const wchar_t* cls, const wchar_t* text, DWORD style, int id, int x,
                int y, int w, int h, HFONT font, DWORD exStyle = 0) {
    HWND control = ::CreateWindowExW(exStyle, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h,
                                     dialog, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                     reinterpret_cast<HINSTANCE>(::GetWindowLongPtrW(dialog, GWLP_HINSTANCE)),
                                     nullptr);
    ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return control;
}

// Labels grow to their text, as auto-sized labels do, so a longer text is never cut.
void FitLabelWidth(HWND label) {
    wchar_t text[256] = {};
    const int length = ::GetWindowTextW(label, text, 256);
    HDC dc = ::GetDC(label);
    HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(label, WM_GETFONT, 0, 0)));
    SIZE size{};
    ::GetTextExtentPoint32W(dc, text, length, &size);
    ::SelectObject(dc, old);
    ::ReleaseDC(label, dc);
    RECT rc{};
    ::GetWindowRect(label, &rc);
    if (size.cx + 2 > rc.right - rc.left) {
        ::SetWindowPos(label, nullptr, 0, 0, size.cx + 2, rc.bottom - rc.top,
                       SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

// A group box drawn under its siblings, never over them.
void SendGroupToBottom(HWND group) {
    ::SetWindowPos(group, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

// ---- Setup dialog ----

struct TSetupContext {
    TfrmSetup* model;
    HWND owner;
    TFontSet fonts;
};

INT_PTR CALLBACK SetupDialogProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* ctx = reinterpret_cast<TSetupContext*>(::GetWindowLongPtrW(dialog, DWLP_USER));
    switch (msg) {
    case WM_INITDIALOG: {
        ctx = reinterpret_cast<TSetupContext*>(lParam);
        ::SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        TfrmSetup& m = *ctx->model;
        ::SetWindowTextW(dialog, W(TfrmSetup::kCaption));
        PlaceDialog(dialog, ctx->owner, 233, 205);
        HFONT form = ctx->fonts.Get(11, false);
        HFONT group = ctx->fonts.Get(12, true);
        HFONT text12 = ctx->fonts.Get(12, false);
        // GroupBox1 at (3, 3); its children are placed at the group's offset plus their own.
        AddControl(dialog, L"STATIC", W(TfrmSetup::kPortLabel), SS_LEFT, IDC_SETUP_PORTLABEL,
                   3 + 10, 3 + 39, 27, 14, text12);
        FitLabelWidth(::GetDlgItem(dialog, IDC_SETUP_PORTLABEL));
        HWND port = AddControl(dialog, L"EDIT", W(m.edPort.Text), WS_TABSTOP | ES_LEFT | ES_AUTOHSCROLL,
                               IDC_SETUP_PORT, 3 + 43, 3 + 36, 62, 22, text12, WS_EX_CLIENTEDGE);
        ::EnableWindow(port, m.edPort.Enabled ? TRUE : FALSE);
        AddControl(dialog, L"STATIC", W(TfrmSetup::kWebPortLabel), SS_LEFT, IDC_SETUP_WEBPORTLABEL,
                   3 + 116, 3 + 39, 50, 14, text12);
        FitLabelWidth(::GetDlgItem(dialog, IDC_SETUP_WEBPORTLABEL));
        HWND webPort = AddControl(dialog, L"EDIT", W(m.edWebPort.Text), WS_TABSTOP | ES_LEFT | ES_AUTOHSCROLL,
                                  IDC_SETUP_WEBPORT, 3 + 170, 3 + 36, 50, 22, text12, WS_EX_CLIENTEDGE);
        ::EnableWindow(webPort, m.edWebPort.Enabled ? TRUE : FALSE);
        HWND autostart = AddControl(dialog, L"BUTTON", W(TfrmSetup::kAutostartCaption),
                                    WS_TABSTOP | BS_AUTOCHECKBOX, IDC_SETUP_AUTOSTART, 3 + 10,
                                    3 + 78, 169, 17, text12);
        ::SendMessageW(autostart, BM_SETCHECK, m.cbAutostart.Checked ? BST_CHECKED : BST_UNCHECKED, 0);
        ::EnableWindow(autostart, m.cbAutostart.Enabled ? TRUE : FALSE);
        HWND ok = AddControl(dialog, L"BUTTON", W(TfrmSetup::kOkayCaption), WS_TABSTOP | BS_PUSHBUTTON,
                             IDOK, 150, 174, 75, 25, form);
        AddControl(dialog, L"BUTTON", W(TfrmSetup::kCancelCaption), WS_TABSTOP | BS_PUSHBUTTON,
                   IDCANCEL, 69, 174, 75, 25, form);
        HWND box = AddControl(dialog, L"BUTTON", W(TfrmSetup::kGroupCaption),
                              WS_CLIPSIBLINGS | BS_GROUPBOX, IDC_SETUP_GROUP, 3, 3, 227, 162, group);
        SendGroupToBottom(box);
        ::SetFocus(ok);
        return FALSE;  // focus set here
    }
    case WM_COMMAND:
        if (!ctx) break;
        if (LOWORD(wParam) == IDOK) {
            TfrmSetup& m = *ctx->model;
            wchar_t text[64] = {};
            ::GetDlgItemTextW(dialog, IDC_SETUP_PORT, text, 64);
            m.edPort.Text = U(text);
            ::GetDlgItemTextW(dialog, IDC_SETUP_WEBPORT, text, 64);
            m.edWebPort.Text = U(text);
            m.cbAutostart.Checked =
                ::IsDlgButtonChecked(dialog, IDC_SETUP_AUTOSTART) == BST_CHECKED;
            try {
                m.buOKClick();
            } catch (const std::exception& e) {
                // As the framework does: the failure's box, and the dialog stays open.
                ShowStandardErrorBox(dialog, ErrorBoxText(FromUtf8(e.what())));
                return TRUE;
            }
            ::EndDialog(dialog, kModalResultOk);
            return TRUE;
        }
        if (LOWORD(wParam) == IDCANCEL) {  // "Cancel", Esc and the close box
            ::EndDialog(dialog, kModalResultCancel);
            return TRUE;
        }
        break;
    default:
        break;
    }
    return FALSE;
}

// ---- About box ----

struct TAboutContext {
    HWND owner;
    HICON icon;
    ITaskDialogPlatform* shell;
    HWND mailLabel = nullptr;
    TFontSet fonts;
};

INT_PTR CALLBACK AboutDialogProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* ctx = reinterpret_cast<TAboutContext*>(::GetWindowLongPtrW(dialog, DWLP_USER));
    switch (msg) {
    case WM_INITDIALOG: {
        ctx = reinterpret_cast<TAboutContext*>(lParam);
        ::SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        ::SetWindowTextW(dialog, W(TfrmAbout::kCaption));
        PlaceDialog(dialog, ctx->owner, 258, 164);
        HFONT text13 = ctx->fonts.Get(13, false);
        // GroupBox1 at (3, 3); children at the group's offset plus their own position.
        AddControl(dialog, L"STATIC", W(TfrmAbout::kLabel1), SS_LEFT, IDC_ABOUT_TITLE, 3 + 50,
                   3 + 17, 172, 19, ctx->fonts.Get(16, true));
        HWND picture = AddControl(dialog, L"STATIC", L"", SS_ICON | SS_REALSIZEIMAGE,
                                  IDC_ABOUT_ICON, 3 + 8, 3 + 10, 32, 32, text13);
        ::SendMessageW(picture, STM_SETICON, reinterpret_cast<WPARAM>(ctx->icon), 0);
        AddControl(dialog, L"STATIC", W(TfrmAbout::kLabel2), SS_LEFT, IDC_ABOUT_MAKER, 3 + 62,
                   3 + 62, 127, 16, text13);
        AddControl(dialog, L"STATIC", W(TfrmAbout::kLabel3), SS_LEFT, IDC_ABOUT_CONTACTLABEL,
                   3 + 43, 3 + 99, 48, 16, text13);
        ctx->mailLabel = AddControl(dialog, L"STATIC", W(TfrmAbout::kLabel4), SS_LEFT | SS_NOTIFY,
                                    IDC_ABOUT_MAIL, 3 + 97, 3 + 99, 112, 16,
                                    ctx->fonts.Get(13, false, true));
        for (int id : {IDC_ABOUT_TITLE, IDC_ABOUT_MAKER, IDC_ABOUT_CONTACTLABEL, IDC_ABOUT_MAIL}) {
            FitLabelWidth(::GetDlgItem(dialog, id));
        }
        HWND ok = AddControl(dialog, L"BUTTON", W(TfrmAbout::kButton1), WS_TABSTOP | BS_DEFPUSHBUTTON,
                             IDOK, 78, 132, 101, 28, ctx->fonts.Get(13, true));
        HWND box = AddControl(dialog, L"BUTTON", L"", WS_CLIPSIBLINGS | BS_GROUPBOX,
                              IDC_ABOUT_GROUP, 3, 3, 252, 121, text13);
        SendGroupToBottom(box);
        ::SendMessageW(dialog, DM_SETDEFID, IDOK, 0);
        ::SetFocus(ok);
        return FALSE;
    }
    case WM_CTLCOLORSTATIC:
        if (ctx && reinterpret_cast<HWND>(lParam) == ctx->mailLabel) {
            HDC dc = reinterpret_cast<HDC>(wParam);
            ::SetTextColor(dc, RGB(0, 0, 255));
            ::SetBkMode(dc, TRANSPARENT);
            return reinterpret_cast<INT_PTR>(::GetSysColorBrush(COLOR_BTNFACE));
        }
        break;
    case WM_SETCURSOR:
        if (ctx && reinterpret_cast<HWND>(wParam) == ctx->mailLabel) {
            ::SetCursor(::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_HAND)));
            ::SetWindowLongPtrW(dialog, DWLP_MSGRESULT, TRUE);
            return TRUE;
        }
        break;
    case WM_COMMAND:
        if (!ctx) break;
        if (LOWORD(wParam) == IDC_ABOUT_MAIL && HIWORD(wParam) == STN_CLICKED) {
            TfrmAbout::Label4Click(*ctx->shell);  // the box stays open
            return TRUE;
        }
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
            ::EndDialog(dialog, LOWORD(wParam) == IDOK ? kModalResultOk : kModalResultCancel);
            return TRUE;
        }
        break;
    default:
        break;
    }
    return FALSE;
}

}  // namespace

std::unique_ptr<ITaskDialog> TWin32TaskDialogPlatform::CreateTaskDialog() {
    return std::make_unique<TWin32TaskDialog>();
}

void TWin32TaskDialogPlatform::ShellExecute(const UString& verb, const UString& target) {
    ShellOpen(W(verb), target);
}

UString ProgramTitle() {
    TWin32RunTime runTime;
    return ExeBaseName(runTime);
}

int PixelsToTaskDialogUnits(int pixels) {
    // The task dialog measures cxWidth in dialog units of the message font.
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof(metrics);
    int baseX = 0;
    if (::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0)) {
        HFONT font = ::CreateFontIndirectW(&metrics.lfMessageFont);
        HDC dc = ::GetDC(nullptr);
        HGDIOBJ old = ::SelectObject(dc, font);
        SIZE size{};
        const wchar_t* sample = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
        if (::GetTextExtentPoint32W(dc, sample, 52, &size)) baseX = (size.cx / 26 + 1) / 2;
        ::SelectObject(dc, old);
        ::ReleaseDC(nullptr, dc);
        ::DeleteObject(font);
    }
    if (baseX <= 0) baseX = LOWORD(::GetDialogBaseUnits());
    if (baseX <= 0) baseX = 6;
    return ::MulDiv(pixels, 4, baseX);
}

void ShowStandardErrorBox(HWND owner, const UString& text) {
    const UString caption = ProgramTitle();
    ::MessageBoxW(owner, W(text), W(caption), MB_ICONERROR | MB_OK);
}

int RunSetupDialog(HINSTANCE instance, HWND owner, TfrmSetup& dialog) {
    TEmptyTemplate tmpl = MakeEmptyTemplate();
    TSetupContext ctx{&dialog, owner, {}};
    const INT_PTR result = ::DialogBoxIndirectParamW(
        instance, reinterpret_cast<const DLGTEMPLATE*>(tmpl.words), owner, &SetupDialogProc,
        reinterpret_cast<LPARAM>(&ctx));
    return result == kModalResultOk ? kModalResultOk : kModalResultCancel;
}

void RunAboutBox(HINSTANCE instance, HWND owner, HICON icon, ITaskDialogPlatform& shell) {
    TEmptyTemplate tmpl = MakeEmptyTemplate();
    TAboutContext ctx{owner, icon, &shell, nullptr, {}};
    ::DialogBoxIndirectParamW(instance, reinterpret_cast<const DLGTEMPLATE*>(tmpl.words), owner,
                              &AboutDialogProc, reinterpret_cast<LPARAM>(&ctx));
}

}  // namespace orv::win32
