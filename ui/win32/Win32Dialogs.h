// The program's dialogs on Win32: the task-style message dialog, the standard error box,
// the setup dialog and the about box.
#pragma once

#include "app/Hotkeys.h"
#include "app/TaskDialog.h"
#include "app/unSetup.h"
#include "platform/PlatformTypes.h"

#include <windows.h>

namespace orv::win32 {

// The task-style dialog (the program's own window, see Win32TaskDialog.h) and the shell's
// "open" for its links.
class TWin32TaskDialogPlatform final : public ITaskDialogPlatform {
public:
    std::unique_ptr<ITaskDialog> CreateTaskDialog() override;
    void OpenLink(const UString& verb, const UString& target) override;
};

// The standard error box: the text as given, an error icon, one OK button,
// the executable's base name as caption.
void ShowStandardErrorBox(HWND owner, const UString& text);

// Modal, centred on `owner`. Returns the modal result: 1 for "Okay", 2 for "Cancel", Esc
// and the close box. buOKClick runs before the dialog closes with 1.
int RunSetupDialog(HINSTANCE instance, HWND owner, TfrmSetup& dialog);

// The Hotkeys… dialog: modal, centred on `owner`. Returns 1 for "Okay" (the choices written
// into `dialog`, checked by its Check: a combination given twice keeps it open with a
// message), 2 for "Cancel", Esc and the close box.
int RunHotkeysDialog(HINSTANCE instance, HWND owner, THotkeysDialog& dialog);

// Modal, centred on `owner`; "Okay", Enter and the close box close it.
void RunAboutBox(HINSTANCE instance, HWND owner, HICON icon, ITaskDialogPlatform& shell);

// The executable's base name, the caption of the program's message boxes.
UString ProgramTitle();

}  // namespace orv::win32
