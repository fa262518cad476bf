#include "ui/win32/Win32Dialogs.h"

#include "app/Hotkeys.h"
#include "app/unAbout.h"
#include "app/unMyTools.h"
#include "platform/win32/Win32Platform.h"
#include "ui/win32/Win32Helpers.h"
#include "ui/win32/Win32TaskDialog.h"
#include "ui/win32/res/resource.h"

#include <commctrl.h>

#include <exception>
#include <string>
#include <vector>

namespace orv::win32 {

namespace {

// ---- Task dialog ----

// Always the program's own window: it looks the same everywhere, and the system's task dialog
// under Wine 8 cuts the details control's text.
class TWin32TaskDialog final : public ITaskDialog {
public:
    int Execute(const TTaskDialogSettings& s) override {
        return RunOwnTaskDialog(s, s.title.empty() ? ProgramTitle() : s.title);
    }
};

// ---- Dialog shells for the setup dialog and the about box ----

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
    struct TEntry {
        int height;
        bool bold;
        bool underline;
        HFONT font;
    };
    std::vector<TEntry> fFonts;
};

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
        PlaceCentred(dialog, ctx->owner, 233, 205);
        HFONT form = ctx->fonts.Get(11, false);
        HFONT group = ctx->fonts.Get(12, true);
        HFONT text12 = ctx->fonts.Get(12, false);
        // GroupBox1 at (3, 3); its children are placed at the group's offset plus their own.
        AddChild(dialog, L"STATIC", W(TfrmSetup::kPortLabel), WS_VISIBLE | SS_LEFT,
                 IDC_SETUP_PORTLABEL, 3 + 10, 3 + 39, 27, 14, text12);
        FitLabelWidth(::GetDlgItem(dialog, IDC_SETUP_PORTLABEL));
        HWND port = AddChild(dialog, L"EDIT", W(m.edPort.Text),
                             WS_VISIBLE | WS_TABSTOP | ES_LEFT | ES_AUTOHSCROLL, IDC_SETUP_PORT,
                             3 + 43, 3 + 36, 62, 22, text12, WS_EX_CLIENTEDGE);
        ::EnableWindow(port, m.edPort.Enabled ? TRUE : FALSE);
        AddChild(dialog, L"STATIC", W(TfrmSetup::kWebPortLabel), WS_VISIBLE | SS_LEFT,
                 IDC_SETUP_WEBPORTLABEL, 3 + 116, 3 + 39, 50, 14, text12);
        FitLabelWidth(::GetDlgItem(dialog, IDC_SETUP_WEBPORTLABEL));
        HWND webPort = AddChild(dialog, L"EDIT", W(m.edWebPort.Text),
                                WS_VISIBLE | WS_TABSTOP | ES_LEFT | ES_AUTOHSCROLL, IDC_SETUP_WEBPORT,
                                3 + 170, 3 + 36, 50, 22, text12, WS_EX_CLIENTEDGE);
        ::EnableWindow(webPort, m.edWebPort.Enabled ? TRUE : FALSE);
        HWND autostart = AddChild(dialog, L"BUTTON", W(TfrmSetup::kAutostartCaption),
                                  WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, IDC_SETUP_AUTOSTART,
                                  3 + 10, 3 + 78, 169, 17, text12);
        ::SendMessageW(autostart, BM_SETCHECK, m.cbAutostart.Checked ? BST_CHECKED : BST_UNCHECKED, 0);
        ::EnableWindow(autostart, m.cbAutostart.Enabled ? TRUE : FALSE);
        HWND ok = AddChild(dialog, L"BUTTON", W(TfrmSetup::kOkayCaption),
                           WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, IDOK, 150, 174, 75, 25, form);
        AddChild(dialog, L"BUTTON", W(TfrmSetup::kCancelCaption),
                 WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, IDCANCEL, 69, 174, 75, 25, form);
        HWND box = AddChild(dialog, L"BUTTON", W(TfrmSetup::kGroupCaption),
                            WS_VISIBLE | WS_CLIPSIBLINGS | BS_GROUPBOX, IDC_SETUP_GROUP, 3, 3, 227,
                            162, group);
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
                // As RunHandler does for any handler: the failure's box, and the dialog stays open.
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
        PlaceCentred(dialog, ctx->owner, 258, 164);
        HFONT text13 = ctx->fonts.Get(13, false);
        // GroupBox1 at (3, 3); children at the group's offset plus their own position.
        AddChild(dialog, L"STATIC", W(TfrmAbout::kLabel1), WS_VISIBLE | SS_LEFT, IDC_ABOUT_TITLE,
                 3 + 50, 3 + 17, 172, 19, ctx->fonts.Get(16, true));
        HWND picture = AddChild(dialog, L"STATIC", L"", WS_VISIBLE | SS_ICON | SS_REALSIZEIMAGE,
                                IDC_ABOUT_ICON, 3 + 8, 3 + 10, 32, 32, text13);
        ::SendMessageW(picture, STM_SETICON, reinterpret_cast<WPARAM>(ctx->icon), 0);
        AddChild(dialog, L"STATIC", W(TfrmAbout::kLabel2), WS_VISIBLE | SS_LEFT, IDC_ABOUT_MAKER,
                 3 + 62, 3 + 62, 127, 16, text13);
        AddChild(dialog, L"STATIC", W(TfrmAbout::kLabel3), WS_VISIBLE | SS_LEFT,
                 IDC_ABOUT_CONTACTLABEL, 3 + 43, 3 + 99, 48, 16, text13);
        ctx->mailLabel = AddChild(dialog, L"STATIC", W(TfrmAbout::kLabel4),
                                  WS_VISIBLE | SS_LEFT | SS_NOTIFY, IDC_ABOUT_MAIL, 3 + 97, 3 + 99,
                                  112, 16, ctx->fonts.Get(13, false, true));
        for (int id : {IDC_ABOUT_TITLE, IDC_ABOUT_MAKER, IDC_ABOUT_CONTACTLABEL, IDC_ABOUT_MAIL}) {
            FitLabelWidth(::GetDlgItem(dialog, id));
        }
        HWND ok = AddChild(dialog, L"BUTTON", W(TfrmAbout::kButton1),
                           WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, IDOK, 78, 132, 101, 28,
                           ctx->fonts.Get(13, true));
        HWND box = AddChild(dialog, L"BUTTON", L"", WS_VISIBLE | WS_CLIPSIBLINGS | BS_GROUPBOX,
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

// ---- Hotkeys dialog ----

// The hotkey control's word (HKM_GETHOTKEY): the virtual key in the low byte, HOTKEYF_… above.
WORD ControlWord(const THotkey& key) {
    if (key.Empty()) return 0;
    BYTE flags = 0;
    if (key.modifiers & kHotkeyShift) flags |= HOTKEYF_SHIFT;
    if (key.modifiers & kHotkeyCtrl) flags |= HOTKEYF_CONTROL;
    if (key.modifiers & kHotkeyAlt) flags |= HOTKEYF_ALT;
    // The keys of the navigation block share codes with the number pad's: the control names
    // the right one only when told it is the extended key.
    if ((key.key >= VK_PRIOR && key.key <= VK_DOWN) || key.key == VK_INSERT || key.key == VK_DELETE ||
        key.key == VK_DIVIDE || key.key == VK_NUMLOCK) {
        flags |= HOTKEYF_EXT;
    }
    return MAKEWORD(static_cast<BYTE>(key.key), flags);
}

THotkey FromControlWord(WORD word) {
    THotkey key;
    key.key = LOBYTE(word);
    if (key.key == 0) return THotkey{};
    const BYTE flags = HIBYTE(word);
    if (flags & HOTKEYF_SHIFT) key.modifiers |= kHotkeyShift;
    if (flags & HOTKEYF_CONTROL) key.modifiers |= kHotkeyCtrl;
    if (flags & HOTKEYF_ALT) key.modifiers |= kHotkeyAlt;
    return key;
}

// What a control shows now; the combination it was given when it still shows that, since
// the control cannot show Win (a combination with Win, set in the file, survives "Okay").
THotkey ControlKey(HWND control, const THotkey& given) {
    const WORD word = static_cast<WORD>(::SendMessageW(control, HKM_GETHOTKEY, 0, 0));
    return word == ControlWord(given) ? given : FromControlWord(word);
}

struct THotkeysContext {
    THotkeysDialog* model;
    HWND owner;
    THotkeysDialog given;  // as the dialog opened
    int shownPreset = -1;  // the preset whose key the preset control shows
    TFontSet fonts;
};

HWND AddHotkeyControl(HWND dialog, int id, int x, int y, const THotkey& key, HFONT font) {
    HWND control = AddChild(dialog, HOTKEY_CLASSW, L"", WS_VISIBLE | WS_TABSTOP, id, x, y, 180, 22, font,
                            WS_EX_CLIENTEDGE);
    // A bare key or Shift alone would take the key from every program: Ctrl+Alt goes with it.
    ::SendMessageW(control, HKM_SETRULES, HKCOMB_NONE | HKCOMB_S, MAKELPARAM(HOTKEYF_CONTROL | HOTKEYF_ALT, 0));
    ::SendMessageW(control, HKM_SETHOTKEY, ControlWord(key), 0);
    return control;
}

// The preset control's key goes back to its preset before another is shown.
void KeepShownPresetKey(HWND dialog, THotkeysContext& ctx) {
    if (ctx.shownPreset < 0) return;
    const auto index = static_cast<std::size_t>(ctx.shownPreset);
    ctx.model->presets[index].second =
        ControlKey(::GetDlgItem(dialog, IDC_HOTKEYS_PRESETKEY), ctx.given.presets[index].second);
}

void ShowPresetKey(HWND dialog, THotkeysContext& ctx, int index) {
    ctx.shownPreset = index;
    const THotkey key = index < 0 ? THotkey{} : ctx.model->presets[static_cast<std::size_t>(index)].second;
    ::SendDlgItemMessageW(dialog, IDC_HOTKEYS_PRESETKEY, HKM_SETHOTKEY, ControlWord(key), 0);
    // What the control shows is compared with what the preset had when the dialog opened.
    if (index >= 0) ctx.given.presets[static_cast<std::size_t>(index)].second = key;
}

INT_PTR CALLBACK HotkeysDialogProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* ctx = reinterpret_cast<THotkeysContext*>(::GetWindowLongPtrW(dialog, DWLP_USER));
    switch (msg) {
    case WM_INITDIALOG: {
        ctx = reinterpret_cast<THotkeysContext*>(lParam);
        ::SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        THotkeysDialog& m = *ctx->model;
        ::SetWindowTextW(dialog, W(kHotkeysCaption));
        const bool problems = !m.problems.empty();
        const int height = (problems ? 228 : 160) + static_cast<int>(kSettingsHotkeys) * 30;
        PlaceCentred(dialog, ctx->owner, 340, height);
        HFONT form = ctx->fonts.Get(11, false);
        HFONT text12 = ctx->fonts.Get(12, false);
        for (std::size_t i = 0; i < kSettingsHotkeys; ++i) {
            const int y = 3 + 22 + static_cast<int>(i) * 30;
            AddChild(dialog, L"STATIC", W(FromUtf8(kHotkeyActions[i].label)), WS_VISIBLE | SS_LEFT,
                     IDC_HOTKEYS_LABEL_FIRST + static_cast<int>(i), 3 + 10, y + 3, 120, 16, text12);
            AddHotkeyControl(dialog, IDC_HOTKEYS_KEY_FIRST + static_cast<int>(i), 3 + 140, y, m.actions[i], text12);
        }
        // A preset's own key: the list picks the preset, the control beside it shows its key.
        const int presetY = 3 + 22 + static_cast<int>(kSettingsHotkeys) * 30 + 18;
        AddChild(dialog, L"STATIC", L"A preset's own key:", WS_VISIBLE | SS_LEFT, IDC_HOTKEYS_PRESETLABEL, 3 + 10,
                 presetY - 18, 200, 16, text12);
        HWND list = AddChild(dialog, L"COMBOBOX", L"", WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST,
                             IDC_HOTKEYS_PRESET, 3 + 10, presetY, 124, 200, text12);
        AddHotkeyControl(dialog, IDC_HOTKEYS_PRESETKEY, 3 + 140, presetY, THotkey{}, text12);
        if (m.presets.empty()) {
            const wchar_t* none = m.presetsAvailable ? L"No presets yet" : L"No presets (web remote off)";
            ::SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(none));
            ::SendMessageW(list, CB_SETCURSEL, 0, 0);
            ::EnableWindow(list, FALSE);
            ::EnableWindow(::GetDlgItem(dialog, IDC_HOTKEYS_PRESETKEY), FALSE);
        } else {
            for (const auto& [name, key] : m.presets) {
                ::SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(W(FromUtf8(name))));
            }
            ::SendMessageW(list, CB_SETCURSEL, 0, 0);
            ShowPresetKey(dialog, *ctx, 0);
        }
        HWND notify = AddChild(dialog, L"BUTTON", W(kNotifyCaption),
                               WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX | BS_MULTILINE, IDC_HOTKEYS_NOTIFY, 3 + 10,
                               presetY + 36, 310, 32, text12);
        ::SendMessageW(notify, BM_SETCHECK, m.notify ? BST_CHECKED : BST_UNCHECKED, 0);
        if (problems) {
            std::string text = "Not working now:";
            for (const std::string& problem : m.problems) text += "\n" + problem + ".";
            AddChild(dialog, L"STATIC", W(FromUtf8(text)), WS_VISIBLE | SS_LEFT, IDC_HOTKEYS_PROBLEMS,
                     3 + 10, presetY + 74, 310, 64, form);
        }
        AddChild(dialog, L"BUTTON", W(TfrmSetup::kOkayCaption), WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON,
                           IDOK, 340 - 83, height - 33, 75, 25, form);
        AddChild(dialog, L"BUTTON", W(TfrmSetup::kCancelCaption), WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, IDCANCEL,
                 340 - 164, height - 33, 75, 25, form);
        HWND box = AddChild(dialog, L"BUTTON", L"Keys that work in every program",
                            WS_VISIBLE | WS_CLIPSIBLINGS | BS_GROUPBOX, IDC_HOTKEYS_GROUP, 3, 3, 334,
                            height - 44, ctx->fonts.Get(12, true));
        SendGroupToBottom(box);
        ::SetFocus(::GetDlgItem(dialog, IDC_HOTKEYS_KEY_FIRST));
        return FALSE;
    }
    case WM_COMMAND:
        if (!ctx) break;
        if (LOWORD(wParam) == IDC_HOTKEYS_PRESET && HIWORD(wParam) == CBN_SELCHANGE) {
            KeepShownPresetKey(dialog, *ctx);
            const auto index = static_cast<int>(::SendDlgItemMessageW(dialog, IDC_HOTKEYS_PRESET, CB_GETCURSEL, 0, 0));
            ShowPresetKey(dialog, *ctx, index == CB_ERR ? -1 : index);
            return TRUE;
        }
        if (LOWORD(wParam) == IDOK) {
            THotkeysDialog& m = *ctx->model;
            THotkeysDialog chosen = m;
            for (std::size_t i = 0; i < kSettingsHotkeys; ++i) {
                chosen.actions[i] = ControlKey(::GetDlgItem(dialog, IDC_HOTKEYS_KEY_FIRST + static_cast<int>(i)),
                                               ctx->given.actions[i]);
            }
            KeepShownPresetKey(dialog, *ctx);
            chosen.presets = m.presets;
            chosen.notify = ::IsDlgButtonChecked(dialog, IDC_HOTKEYS_NOTIFY) == BST_CHECKED;
            if (const std::string error = chosen.Check(); !error.empty()) {
                ShowStandardErrorBox(dialog, FromUtf8(error));  // the dialog stays open
                return TRUE;
            }
            m = std::move(chosen);
            ::EndDialog(dialog, kModalResultOk);
            return TRUE;
        }
        if (LOWORD(wParam) == IDCANCEL) {
            ::EndDialog(dialog, kModalResultCancel);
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

void TWin32TaskDialogPlatform::OpenLink(const UString& verb, const UString& target) {
    ShellOpen(W(verb), target);
}

UString ProgramTitle() {
    TWin32RunTime runTime;
    return ExeBaseName(runTime);
}

void ShowStandardErrorBox(HWND owner, const UString& text) {
    const UString caption = ProgramTitle();
    ::MessageBoxW(owner, W(text), W(caption), MB_ICONERROR | MB_OK);
}

int RunSetupDialog(HINSTANCE instance, HWND owner, TfrmSetup& dialog) {
    TSetupContext ctx{&dialog, owner, {}};
    const INT_PTR result =
        RunEmptyDialog(instance, owner, &SetupDialogProc, reinterpret_cast<LPARAM>(&ctx));
    return result == kModalResultOk ? kModalResultOk : kModalResultCancel;
}

int RunHotkeysDialog(HINSTANCE instance, HWND owner, THotkeysDialog& dialog) {
    THotkeysContext ctx{&dialog, owner, dialog, -1, {}};
    const INT_PTR result = RunEmptyDialog(instance, owner, &HotkeysDialogProc, reinterpret_cast<LPARAM>(&ctx));
    return result == kModalResultOk ? kModalResultOk : kModalResultCancel;
}

void RunAboutBox(HINSTANCE instance, HWND owner, HICON icon, ITaskDialogPlatform& shell) {
    TAboutContext ctx{owner, icon, &shell, nullptr, {}};
    RunEmptyDialog(instance, owner, &AboutDialogProc, reinterpret_cast<LPARAM>(&ctx));
}

}  // namespace orv::win32
