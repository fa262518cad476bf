// The setup dialog's logic: shows the port and the autostart flag, and copies them back to
// the main window on "Okay". The platform draws it and calls buOKClick before closing.
#pragma once

#include "platform/PlatformTypes.h"

namespace orv {

class TfrmMain;

inline constexpr int kModalResultOk = 1;      // "Okay"
inline constexpr int kModalResultCancel = 2;  // "Cancel", Esc, the close box

struct TEditModel {
    UString Text;
    bool Enabled = true;
};

struct TCheckBoxModel {
    bool Checked = false;
    bool Enabled = true;
};

class TfrmSetup {
public:
    // Owned by the main window, whose settings it shows and copies back.
    explicit TfrmSetup(TfrmMain& owner);

    // edPort := iniPort, edWebPort := iniWebPort, in decimal; cbAutostart := iniAutostart.
    void FormCreate();
    // "Okay", before the dialog closes: iniPort := low 16 bits of edPort's integer, the same
    // for iniWebPort from edWebPort, iniAutostart := cbAutostart's state. Raises, copying
    // nothing, when either text is not an integer.
    void buOKClick();

    static constexpr const char16_t* kCaption = u"Belvista-Remote Setup";
    static constexpr const char16_t* kGroupCaption = u" TCP ";
    static constexpr const char16_t* kPortLabel = u"Port:";
    static constexpr const char16_t* kWebPortLabel = u"Web port:";
    static constexpr const char16_t* kAutostartCaption = u"Start at Windows start";
    static constexpr const char16_t* kOkayCaption = u"Okay";
    static constexpr const char16_t* kCancelCaption = u"Cancel";

    // The setting controls are disabled in the design, and nothing enables them; the web
    // port follows the TCP port's lead.
    TEditModel edPort{u"52000", false};
    TEditModel edWebPort{u"52080", false};
    TCheckBoxModel cbAutostart{false, false};

private:
    TfrmMain& fOwner;
};

}  // namespace orv
