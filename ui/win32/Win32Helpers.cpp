/*
 * Creates and places windows and controls by pixel, so that dialogs can be built in code. Callers
 * give client sizes; OuterSize adds the frame from the window's own styles before anything is
 * placed. RunEmptyDialog opens a bare dialog whose procedure is expected to size it with
 * PlaceCentred and fill it with AddChild on WM_INITDIALOG.
 */
#include "ui/win32/Win32Helpers.h"

namespace orv::win32 {

namespace {

// The adjusted rectangle can start below zero, hence the subtraction: with a frame of 3 and a top
// of 26, a client area of 233 x 205 becomes (-3, -26, 236, 208), so 239 x 234. FALSE means no menu
// bar.
SIZE OuterSize(HWND window, int clientWidth, int clientHeight) {
    RECT rc{0, 0, clientWidth, clientHeight};
    ::AdjustWindowRectEx(&rc, static_cast<DWORD>(::GetWindowLongPtrW(window, GWL_STYLE)), FALSE,
                         static_cast<DWORD>(::GetWindowLongPtrW(window, GWL_EXSTYLE)));
    return SIZE{rc.right - rc.left, rc.bottom - rc.top};
}

}  // namespace

HFONT MakeTahoma(int pixelHeight, bool bold, bool underline) {
    // A negative height asks for the character height, without the internal leading. The caller
    // owns the font.
    return ::CreateFontW(-pixelHeight, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE,
                         underline ? TRUE : FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                         CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                         L"Tahoma");
}

POINT CentredOrigin(HWND anchor, int width, int height) {
    RECT area{};
    if (anchor) {
        ::GetWindowRect(anchor, &area);
    } else {
        ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    }
    // An anchor from (100, 100) to (500, 400) and a window of 240 x 200 give (180, 150).
    return POINT{area.left + ((area.right - area.left) - width) / 2,
                 area.top + ((area.bottom - area.top) - height) / 2};
}

void PlaceCentred(HWND window, HWND anchor, int clientWidth, int clientHeight) {
    const SIZE size = OuterSize(window, clientWidth, clientHeight);
    // Centring uses the outer size, so the frame counts too.
    const POINT origin = CentredOrigin(anchor, size.cx, size.cy);
    ::SetWindowPos(window, nullptr, origin.x, origin.y, size.cx, size.cy,
                   SWP_NOZORDER | SWP_NOACTIVATE);
}

void SetClientSize(HWND window, int clientWidth, int clientHeight) {
    const SIZE size = OuterSize(window, clientWidth, clientHeight);
    ::SetWindowPos(window, nullptr, 0, 0, size.cx, size.cy,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

INT_PTR RunEmptyDialog(HINSTANCE instance, HWND owner, DLGPROC proc, LPARAM param) {
    // The template's 18-byte header fills nine words; the last three are the empty menu, class and
    // title. It must be aligned to four bytes.
    alignas(4) WORD words[12] = {};
    const DWORD style = DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU;
    words[0] = LOWORD(style);
    words[1] = HIWORD(style);
    // exStyle 0, no items, position and size set later, no menu, default class, no title.
    return ::DialogBoxIndirectParamW(instance, reinterpret_cast<const DLGTEMPLATE*>(words), owner,
                                     proc, param);
}

// The font is borrowed and must outlive the control.
HWND AddChild(HWND parent, const wchar_t* cls, const wchar_t* text, DWORD style, int id, int x,
              int y, int w, int h, HFONT font, DWORD exStyle) {
    HWND control = ::CreateWindowExW(
        exStyle, cls, text, WS_CHILD | style, x, y, w, h, parent,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
        reinterpret_cast<HINSTANCE>(::GetWindowLongPtrW(parent, GWLP_HINSTANCE)), nullptr);
    ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return control;
}

}  // namespace orv::win32
