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

    // edPort := iniPort in decimal; cbAutostart := iniAutostart.
    void FormCreate();
    // "Okay", before the dialog closes: iniPort := low 16 bits of edPort's integer,
    // iniAutostart := cbAutostart's state. Raises when edPort's text is not an integer.
    void buOKClick();

    static constexpr const char16_t* kCaption = u"Belvista-Remote Setup";
    static constexpr const char16_t* kGroupCaption = u" TCP ";
    static constexpr const char16_t* kPortLabel = u"Port:";
    static constexpr const char16_t* kAutostartCaption = u"Start at Windows start";
    static constexpr const char16_t* kOkayCaption = u"Okay";
    static constexpr const char16_t* kCancelCaption = u"Cancel";

    // Both setting controls are disabled in the design, and nothing enables them.
    TEditModel edPort{u"52000", false};
    TCheckBoxModel cbAutostart{false, false};

private:
    TfrmMain& fOwner;
};

}  // namespace orv
