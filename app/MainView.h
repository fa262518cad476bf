// What the main window's logic asks of the user interface. The Windows program implements
// it with real windows; the Linux host with lines on stderr.
#pragma once

#include "platform/PlatformTypes.h"

namespace orv {

class TfrmSetup;
struct THotkeysDialog;

class IMainView {
public:
    virtual ~IMainView() = default;

    virtual void SetEqCaption(const UString& caption) = 0;  // gbEQ's caption

    virtual void ShowMainWindow() = 0;         // make it visible
    virtual void SetWindowMinimised(bool minimised) = 0;  // window state normal/minimised
    virtual void BringToFront() = 0;           // bring the application to the front
    virtual void HideMainWindow() = 0;
    virtual void SetTrayIconVisible(bool visible) = 0;
    // Closes the main window, which ends the message loop (returns at once).
    virtual void CloseMainWindow() = 0;

    // The task-style error dialog (ShowErrorMessage of unMyTools on the platform's task
    // dialog); blocks until the user closes it.
    virtual void ShowErrorMessage(const UString& shortText, const UString& longText,
                                  const UString& detailText, const UString& footer) = 0;
    // The standard error box (the text, an error icon, one OK button), "." rule applied
    // already (see ErrorBoxText); blocks until closed.
    virtual void ShowErrorBox(const UString& text) = 0;
    // Modal dialogs; return the modal result (1 = Okay, 2 = Cancel). The setup dialog shows
    // the model's edPort and cbAutostart; on "Okay" the view calls dialog.buOKClick() before
    // it closes and returns 1.
    virtual int ShowSetupDialog(TfrmSetup& dialog) = 0;
    virtual void ShowAboutBox() = 0;
    // The preset whose curve the card shows ("" none): the tray icon's tip names it. Views
    // without a tray ignore it.
    virtual void SetActivePreset(const UString& name) { (void)name; }
    // The Hotkeys… dialog, modal; the modal result as ShowSetupDialog's. On "Okay" the view
    // has called dialog.Check() and written what the user chose into `dialog`. Views without
    // hotkeys answer Cancel.
    virtual int ShowHotkeysDialog(THotkeysDialog& dialog) {
        (void)dialog;
        return 2;
    }
    // A short notice that goes away by itself (the tray's balloon); views without a tray
    // ignore it.
    virtual void ShowNotification(const UString& title, const UString& text) {
        (void)title;
        (void)text;
    }
    // Something found at start that stops nothing but must not pass unseen (a presets file
    // that cannot be read): the tray's balloon; the Linux host writes it on stderr.
    virtual void ShowWarning(const UString& text) { ShowNotification(FromUtf8("Orvatone"), text); }
};

}  // namespace orv
