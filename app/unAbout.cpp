#include "app/unAbout.h"

namespace orv {

void TfrmAbout::Label4Click(ITaskDialogPlatform& shell) { shell.OpenLink(u"Open", kMailLink); }

}  // namespace orv
