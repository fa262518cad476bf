// Small pieces the program's windows share: the forms' font, an empty modal dialog filled
// in code, its controls, and placing a window.
#pragma once

#include <windows.h>

namespace orv::win32 {

// Tahoma at a height in pixels, the font the forms were laid out in. The caller deletes it.
HFONT MakeTahoma(int pixelHeight, bool bold, bool underline = false);

// The top-left corner that centres a window of width × height on `anchor`'s window
// rectangle, or on the work area when there is no anchor.
POINT CentredOrigin(HWND anchor, int width, int height);

// Gives `window` a client area of clientWidth × clientHeight (by its own styles, no menu)
// and centres it on `anchor`, or on the work area when there is none.
void PlaceCentred(HWND window, HWND anchor, int clientWidth, int clientHeight);

// Gives `window` a client area of clientWidth × clientHeight where it stands.
void SetClientSize(HWND window, int clientWidth, int clientHeight);

// Runs a modal dialog from an empty template (modal frame, caption, system menu, no
// controls): `proc` makes its controls in pixels in WM_INITDIALOG, with `param` as lParam,
// since the layouts are given in pixels, not dialog units. Returns DialogBoxIndirectParamW's
// result.
INT_PTR RunEmptyDialog(HINSTANCE instance, HWND owner, DLGPROC proc, LPARAM param);

// A child control of `parent` (WS_CHILD is added to `style`) in `font`, with `id`.
HWND AddChild(HWND parent, const wchar_t* cls, const wchar_t* text, DWORD style, int id, int x,
              int y, int w, int h, HFONT font, DWORD exStyle = 0);

}  // namespace orv::win32
