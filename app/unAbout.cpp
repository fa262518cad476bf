#include "app/unAbout.h"

namespace orv {

void TfrmAbout::Label4Click(ITaskDialogPlatform& shell) { shell.ShellExecute(u"Open", kMailLink); }

}  // namespace orv
