/*
 * Shows a task dialog (icon, heading, text, fold-out details, buttons, footer) as an ordinary
 * modal dialog whose controls are made in code. RunOwnTaskDialog puts a TDialogState on its stack
 * and passes it to the dialog procedure, which keeps it in DWLP_USER. Build then measures the
 * texts, places the controls from top to bottom and records the heights that Toggle and the
 * painting later work from. The procedure paints the panel and footer line from those same
 * heights, so a change to the layout has to keep them in step. The id of the button that closes
 * the dialog comes back as the result.
 */
#include "ui/win32/Win32TaskDialog.h"

#include "platform/win32/Win32Platform.h"
#include "ui/win32/Win32Helpers.h"

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <vector>

namespace orv::win32 {

namespace {

// Sizes in pixels.
constexpr int kMargin = 10;
constexpr int kIconSize = 32;
constexpr int kFooterIconSize = 16;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 23;
constexpr int kButtonGap = 6;
constexpr int kGap = 8;

// These start at 500 to stay clear of IDOK, IDCANCEL and the other standard ids, since WM_COMMAND
// tells the toggle from the closing buttons by id alone.
constexpr int kIdHeading = 500;
constexpr int kIdContent = 501;
constexpr int kIdDetails = 502;
constexpr int kIdToggle = 503;
constexpr int kIdFooter = 504;
constexpr int kIdIcon = 505;
constexpr int kIdFooterIcon = 506;

// `id` is both the control's id and the value the dialog returns. An "&" in `text` marks the
// access key. The position in kButtons sets the place from left to right, and the first entry
// present becomes the default button.
struct TButtonSpec {
    TCommonButton button;
    int id;
    const wchar_t* text;
};
// The order of the system's task dialog.
constexpr TButtonSpec kButtons[] = {
    {TCommonButton::cbOK, IDOK, L"OK"},         {TCommonButton::cbYes, IDYES, L"&Yes"},
    {TCommonButton::cbNo, IDNO, L"&No"},        {TCommonButton::cbRetry, IDRETRY, L"&Retry"},
    {TCommonButton::cbCancel, IDCANCEL, L"Cancel"}, {TCommonButton::cbClose, IDCLOSE, L"&Close"},
};

// A null result means no icon: Build then makes no picture and starts the text at the left margin.
LPCWSTR IconResource(TTaskDialogIcon icon) {
    switch (icon) {
    case TTaskDialogIcon::tiWarning: return IDI_WARNING;
    case TTaskDialogIcon::tiQuestion: return IDI_QUESTION;
    case TTaskDialogIcon::tiError: return IDI_ERROR;
    case TTaskDialogIcon::tiInformation: return IDI_INFORMATION;
    case TTaskDialogIcon::tiShield: return IDI_SHIELD;
    default: return nullptr;
    }
}

// The text a link control shows: anchors reduced to their inner text.
UString VisibleText(const UString& text) {
    // Drops a tag that opens with "<a", "<A" or "</", up to its ">": "See <a href=\"x\">here</a>"
    // becomes "See here". Other uses of "<" stay, as in "1 < 2", and so does a tag that is never
    // closed.
    UString out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == u'<' && i + 1 < text.size() &&
            (text[i + 1] == u'a' || text[i + 1] == u'A' || text[i + 1] == u'/')) {
            const auto end = text.find(u'>', i);
            if (end != UString::npos) {
                i = end + 1;
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}

// Lives on RunOwnTaskDialog's stack for as long as the modal dialog runs, so the controls can use
// its fonts until they are gone. `settings` is only pointed to and must outlive the dialog as
// well.
struct TDialogState {
    const TTaskDialogSettings* settings;
    UString caption;
    HFONT font = nullptr;
    HFONT headingFont = nullptr;
    HICON icon = nullptr;
    HICON footerIcon = nullptr;
    bool expanded = false;
    int width = 0;
    // Where the white panel ends while the details are hidden. It stays fixed after Build;
    // PanelBottom adds detailsHeight when they are open.
    int panelBottomCollapsed = 0;
    int detailsHeight = 0;  // including the gap above it
    int footerHeight = 0;
    std::vector<HWND> belowPanel;  // moved down when the details open
    HWND toggle = nullptr;
    HWND details = nullptr;

    // Only the fonts are deleted. The icons are loaded with LR_SHARED, so they belong to the
    // system and must not be destroyed here.
    ~TDialogState() {
        if (font) ::DeleteObject(font);
        if (headingFont) ::DeleteObject(headingFont);
    }
    int PanelBottom() const { return panelBottomCollapsed + (expanded ? detailsHeight : 0); }
};

// Height of the text when wrapped to `width`, 0 for empty text. Anchors are removed first, because
// the markup of a link would otherwise count as text and make the control too tall. DT_NOPREFIX
// matches the labels' SS_NOPREFIX, so an "&" is measured as it is shown.
int MeasureHeight(HFONT font, const UString& text, int width) {
    if (text.empty()) return 0;
    const UString visible = VisibleText(text);
    HDC dc = ::GetDC(nullptr);
    HGDIOBJ old = ::SelectObject(dc, font);
    RECT rc{0, 0, width, 0};
    ::DrawTextW(dc, W(visible), static_cast<int>(visible.size()), &rc,
                DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS);
    ::SelectObject(dc, old);
    ::ReleaseDC(nullptr, dc);
    return rc.bottom - rc.top;
}

// Width of the text on a single line, used to size the details button.
int MeasureWidth(HFONT font, const UString& text) {
    HDC dc = ::GetDC(nullptr);
    HGDIOBJ old = ::SelectObject(dc, font);
    SIZE size{};
    ::GetTextExtentPoint32W(dc, W(text), static_cast<int>(text.size()), &size);
    ::SelectObject(dc, old);
    ::ReleaseDC(nullptr, dc);
    return size.cx;
}

HWND Add(HWND dialog, const wchar_t* cls, const UString& text, DWORD style, int id, int x, int y,
         int w, int h, HFONT font) {
    return AddChild(dialog, cls, W(text), style, id, x, y, w, h, font);
}

// Text that may hold links: a link control when links are on, else a plain label.
HWND AddText(HWND dialog, const TDialogState& state, const UString& text, int id, int x, int y,
             int w, int h, DWORD visible) {
    if (state.settings->hyperlinks) {
        HWND link = Add(dialog, WC_LINK, text, visible, id, x, y, w, h, state.font);
        // Creating the link control fails when its window class is not registered. The text then
        // still appears, as a plain label without its anchors.
        if (link) return link;
    }
    return Add(dialog, L"STATIC", VisibleText(text), visible | SS_LEFT | SS_NOPREFIX, id, x, y, w, h,
               state.font);
}

// Panel, then the button row with a margin above and below it, then the footer: a panel ending at
// 57 with no footer gives 57 + 23 + 20 = 100.
int ClientHeight(const TDialogState& state) {
    return state.PanelBottom() + kButtonHeight + 2 * kMargin + state.footerHeight;
}

// Runs once, from WM_INITDIALOG. The order matters: fonts come before measuring, and the panel's
// height before the button row and footer that hang from it.
void Build(HWND dialog, TDialogState& state) {
    const TTaskDialogSettings& s = *state.settings;
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof(metrics);
    ::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0);
    state.font = ::CreateFontIndirectW(&metrics.lfMessageFont);
    LOGFONTW heading = metrics.lfMessageFont;
    heading.lfWeight = FW_BOLD;
    // A third larger than the message font. lfHeight is often negative (a character height), and
    // the scaling keeps its sign: -12 becomes -16.
    heading.lfHeight = heading.lfHeight * 4 / 3;
    state.headingFont = ::CreateFontIndirectW(&heading);

    ::SetWindowTextW(dialog, W(state.caption));
    state.width = std::max(s.minWidth, 200);

    // Top panel: icon, heading, text, and the details below them while they are shown.
    int textLeft = kMargin;
    if (LPCWSTR resource = IconResource(s.icon)) {
        state.icon = static_cast<HICON>(
            ::LoadImageW(nullptr, resource, IMAGE_ICON, kIconSize, kIconSize, LR_SHARED));
        HWND picture = Add(dialog, L"STATIC", u"", WS_VISIBLE | SS_ICON | SS_REALSIZECONTROL, kIdIcon,
                           kMargin, kMargin, kIconSize, kIconSize, state.font);
        ::SendMessageW(picture, STM_SETICON, reinterpret_cast<WPARAM>(state.icon), 0);
        textLeft = kMargin + kIconSize + kMargin;
    }
    // With an icon the text starts at 10 + 32 + 10 = 52, so a dialog 200 wide leaves 200 - 52 - 10
    // = 138 for it.
    const int textWidth = state.width - textLeft - kMargin;
    int y = kMargin;
    if (!s.instruction.empty()) {
        const int h = MeasureHeight(state.headingFont, s.instruction, textWidth);
        Add(dialog, L"STATIC", s.instruction, WS_VISIBLE | SS_LEFT | SS_NOPREFIX, kIdHeading, textLeft,
            y, textWidth, h, state.headingFont);
        y += h + kGap;
    }
    if (!s.content.empty()) {
        const int h = MeasureHeight(state.font, s.content, textWidth);
        AddText(dialog, state, s.content, kIdContent, textLeft, y, textWidth, h, WS_VISIBLE);
        y += h + kGap;
    }
    // `y` already includes the gap after the last text, so that is taken off again, and the panel
    // is never shorter than the icon. A heading of 16 and a text of 13 leave y at 55: max(47, 42)
    // + 10 = 57. With an icon and no text it is 42 + 10 = 52.
    state.panelBottomCollapsed = std::max(y - kGap, kMargin + (state.icon ? kIconSize : 0)) + kMargin;
    if (!s.expandedText.empty()) {
        const int h = MeasureHeight(state.font, s.expandedText, textWidth);
        // Created hidden (no WS_VISIBLE), one gap below the text, where the button row's area
        // begins. Toggle shows it after moving that row down.
        state.details = AddText(dialog, state, s.expandedText, kIdDetails, textLeft,
                                state.panelBottomCollapsed - kMargin + kGap, textWidth, h, 0);
        state.detailsHeight = h + kGap;
    }

    // Button row: the details control on the left, the standard buttons on the right.
    const int rowY = state.panelBottomCollapsed + kMargin;
    if (state.details) {
        const UString& text = s.collapseControlText.empty() ? UString(u"Details") : s.collapseControlText;
        const UString& other = s.expandControlText.empty() ? text : s.expandControlText;
        // Wide enough for both captions, since Toggle swaps the text but does not resize the
        // button.
        const int w = std::max(MeasureWidth(state.font, text), MeasureWidth(state.font, other)) + 24;
        state.toggle = Add(dialog, L"BUTTON", text, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, kIdToggle,
                           kMargin, rowY, std::max(w, kButtonWidth), kButtonHeight, state.font);
        // Whatever sits below the panel has to be added to belowPanel, or the opened details would
        // cover it.
        state.belowPanel.push_back(state.toggle);
    }
    TCommonButtons buttons = s.buttons;
    // With none of the low six bits set, OK is used so that the dialog has a button.
    if ((buttons & 0x3F) == 0) buttons = ButtonSet(TCommonButton::cbOK);
    int count = 0;
    for (const auto& entry : kButtons) count += HasButton(buttons, entry.button) ? 1 : 0;
    // Left edge of a right-aligned row. For two buttons in a width of 400: 400 - 10 - 150 - 6 =
    // 234; the second starts at 315 and ends at 390, one margin from the edge.
    int x = state.width - kMargin - count * kButtonWidth - (count - 1) * kButtonGap;
    HWND first = nullptr;
    for (const auto& entry : kButtons) {
        if (!HasButton(buttons, entry.button)) continue;
        HWND b = Add(dialog, L"BUTTON", FromUtf8(""), WS_VISIBLE | WS_TABSTOP |
                     (first ? BS_PUSHBUTTON : BS_DEFPUSHBUTTON), entry.id, x, rowY, kButtonWidth,
                     kButtonHeight, state.font);
        ::SetWindowTextW(b, entry.text);
        if (!first) first = b;
        state.belowPanel.push_back(b);
        x += kButtonWidth + kButtonGap;
    }

    // Footer: its own band under the buttons, with the information icon when asked for.
    if (!s.footer.empty()) {
        const int footerTop = rowY + kButtonHeight + kMargin;
        int footerLeft = kMargin;
        if (s.footerIcon == TTaskDialogFooterIcon::tfiInformation) {
            state.footerIcon = static_cast<HICON>(::LoadImageW(
                nullptr, IDI_INFORMATION, IMAGE_ICON, kFooterIconSize, kFooterIconSize, LR_SHARED));
            HWND picture = Add(dialog, L"STATIC", u"", WS_VISIBLE | SS_ICON | SS_REALSIZECONTROL,
                               kIdFooterIcon, kMargin, footerTop + kGap, kFooterIconSize,
                               kFooterIconSize, state.font);
            ::SendMessageW(picture, STM_SETICON, reinterpret_cast<WPARAM>(state.footerIcon), 0);
            state.belowPanel.push_back(picture);
            footerLeft += kFooterIconSize + kGap;
        }
        const int w = state.width - footerLeft - kMargin;
        const int h = MeasureHeight(state.font, s.footer, w);
        state.belowPanel.push_back(
            AddText(dialog, state, s.footer, kIdFooter, footerLeft, footerTop + kGap, w, h, WS_VISIBLE));
        // The band is at least as high as the icon, with a gap above and below. ClientHeight adds
        // it last, so its top falls on footerTop, and WM_ERASEBKGND finds the separator line by
        // counting up from the client area's bottom.
        state.footerHeight = std::max(h, kFooterIconSize) + 2 * kGap;
    }

    // Sized only now, when the panel and footer heights are known.
    PlaceCentred(dialog, nullptr, state.width, ClientHeight(state));
    if (first) ::SetFocus(first);
    // The dialog has to know its default id as well as the button's style: WM_COMMAND asks for it
    // with DM_GETDEFID.
    if (first) ::SendMessageW(dialog, DM_SETDEFID, ::GetDlgCtrlID(first), 0);
}

// Opens or closes the details. The flag flips first, because ClientHeight and the next painting
// read the new state through PanelBottom.
void Toggle(HWND dialog, TDialogState& state) {
    state.expanded = !state.expanded;
    const int shift = state.expanded ? state.detailsHeight : -state.detailsHeight;
    // GetWindowRect gives screen coordinates while a child is positioned in its parent's client
    // area, hence the mapping. With detailsHeight 40, a button at 67 moves to 107, and back again
    // on closing.
    for (HWND control : state.belowPanel) {
        RECT rc{};
        ::GetWindowRect(control, &rc);
        ::MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&rc), 2);
        ::SetWindowPos(control, nullptr, rc.left, rc.top + shift, 0, 0,
                       SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    ::ShowWindow(state.details, state.expanded ? SW_SHOW : SW_HIDE);
    const TTaskDialogSettings& s = *state.settings;
    // collapseControlText is the caption while the details are hidden, expandControlText while
    // they are shown. An empty one leaves the caption as it is.
    const UString& text = state.expanded ? s.expandControlText : s.collapseControlText;
    if (!text.empty()) ::SetWindowTextW(state.toggle, W(text));
    SetClientSize(dialog, state.width, ClientHeight(state));
    ::InvalidateRect(dialog, nullptr, TRUE);
}

INT_PTR CALLBACK TaskDialogProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Null until WM_INITDIALOG has stored it. Messages come before that, so the cases below that
    // need the state check it first.
    auto* state = reinterpret_cast<TDialogState*>(::GetWindowLongPtrW(dialog, DWLP_USER));
    switch (msg) {
    // The pointer is stored before Build runs, so messages that arrive while the controls are
    // being made already find the state.
    case WM_INITDIALOG:
        ::SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        Build(dialog, *reinterpret_cast<TDialogState*>(lParam));
        ::SetForegroundWindow(dialog);
        return FALSE;  // focus set on the first button
    // Button face over the whole client area, then the white panel and the line above the footer.
    // A dialog procedure hands back this message's result through DWLP_MSGRESULT; returning TRUE
    // alone would not set it.
    case WM_ERASEBKGND: {
        if (!state) break;
        HDC dc = reinterpret_cast<HDC>(wParam);
        RECT client{};
        ::GetClientRect(dialog, &client);
        ::FillRect(dc, &client, ::GetSysColorBrush(COLOR_BTNFACE));
        RECT panel{0, 0, client.right, state->PanelBottom()};
        ::FillRect(dc, &panel, ::GetSysColorBrush(COLOR_WINDOW));
        if (state->footerHeight > 0) {
            RECT line{0, client.bottom - state->footerHeight, client.right,
                      client.bottom - state->footerHeight + 1};
            ::FillRect(dc, &line, ::GetSysColorBrush(COLOR_3DSHADOW));
        }
        ::SetWindowLongPtrW(dialog, DWLP_MSGRESULT, TRUE);
        return TRUE;
    }
    // Texts on the white panel get its colour behind them, the footer's get the button face. This
    // message is an exception among dialog messages: the brush is returned directly, without
    // DWLP_MSGRESULT.
    case WM_CTLCOLORSTATIC: {
        if (!state) break;
        HWND control = reinterpret_cast<HWND>(lParam);
        const int id = ::GetDlgCtrlID(control);
        HDC dc = reinterpret_cast<HDC>(wParam);
        if (id == kIdHeading || id == kIdContent || id == kIdDetails || id == kIdIcon) {
            ::SetBkColor(dc, ::GetSysColor(COLOR_WINDOW));
            ::SetTextColor(dc, id == kIdHeading ? RGB(0, 51, 153) : ::GetSysColor(COLOR_WINDOWTEXT));
            return reinterpret_cast<INT_PTR>(::GetSysColorBrush(COLOR_WINDOW));
        }
        ::SetBkColor(dc, ::GetSysColor(COLOR_BTNFACE));
        ::SetTextColor(dc, ::GetSysColor(COLOR_BTNTEXT));
        return reinterpret_cast<INT_PTR>(::GetSysColorBrush(COLOR_BTNFACE));
    }
    case WM_NOTIFY: {
        if (!state) break;
        const auto* header = reinterpret_cast<const NMHDR*>(lParam);
        // A link was clicked or chosen with Enter. The ids are checked before the cast, because
        // only a link control's notification carries an NMLINK.
        if ((header->code == NM_CLICK || header->code == NM_RETURN) &&
            (header->idFrom == kIdContent || header->idFrom == kIdDetails ||
             header->idFrom == kIdFooter)) {
            const auto* link = reinterpret_cast<const NMLINK*>(lParam);
            if (state->settings->onHyperlinkClick) {
                // An exception must not leave a window procedure through the system's code that
                // called it.
                try {
                    state->settings->onHyperlinkClick(U(link->item.szUrl));
                } catch (...) {
                    // A link that cannot be opened is ignored.
                }
            }
            return TRUE;
        }
        break;
    }
    case WM_COMMAND: {
        if (!state) break;
        const int id = LOWORD(wParam);
        if (id == kIdToggle) {
            Toggle(dialog, *state);
            return TRUE;
        }
        // Esc and the caption's close box arrive as IDCANCEL even when the dialog has no Cancel
        // button, so IDCANCEL can be returned without having been offered.
        if (id == IDCANCEL || id == IDOK || id == IDYES || id == IDNO || id == IDRETRY ||
            id == IDCLOSE) {
            // Enter without a focused button comes as IDOK: take the default button then.
            int result = id;
            // A real click on OK carries the button's handle in lParam and stays IDOK. In a Yes/No
            // dialog a bare Enter becomes IDYES, the first button's id.
            if (id == IDOK && lParam == 0) {
                const LRESULT def = ::SendMessageW(dialog, DM_GETDEFID, 0, 0);
                if (HIWORD(def) == DC_HASDEFID) result = LOWORD(def);
            }
            ::EndDialog(dialog, result);
            return TRUE;
        }
        break;
    }
    default:
        break;
    }
    return FALSE;
}

}  // namespace

// Blocks until the dialog is closed and returns the id of the chosen button.
int RunOwnTaskDialog(const TTaskDialogSettings& settings, const UString& caption) {
    TDialogState state;
    state.settings = &settings;
    state.caption = caption;
    // With the application as its parent the dialog has no owner window: it stays up
    // whichever of the program's windows is hidden or closed meanwhile.
    HWND owner = settings.parentIsApplication ? nullptr : ::GetActiveWindow();
    const INT_PTR result = RunEmptyDialog(::GetModuleHandleW(nullptr), owner, &TaskDialogProc,
                                          reinterpret_cast<LPARAM>(&state));
    // 0 or -1 means the dialog could not be run. The caller gets IDCANCEL, the same as if the user
    // had dismissed it.
    return result <= 0 ? IDCANCEL : static_cast<int>(result);
}

}  // namespace orv::win32
