// The program's own task-style message dialog: heading, text, collapsible details, footer
// with its icon, standard buttons and clickable links, drawn with plain controls so that it
// looks and behaves the same on every system (the toolkit's "always own window" mode).
#pragma once

#include "app/TaskDialog.h"

namespace orv::win32 {

// Modal, no owner, centred on the screen; returns the ID of the button that closed it
// (IDOK, IDYES, IDNO, IDCANCEL, IDRETRY, IDCLOSE), IDCANCEL for Esc and the close box.
int RunOwnTaskDialog(const TTaskDialogSettings& settings, const UString& caption);

}  // namespace orv::win32
