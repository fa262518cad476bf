// The Linux host's stand-in for the user interface: there are no windows, so dialogs and
// error boxes become lines on stderr, the setup dialog is always cancelled, and closing
// the main window ends the host's loop through a callback.
#pragma once

#include "app/MainView.h"
#include "app/TaskDialog.h"

#include <functional>
#include <iosfwd>

namespace orv {

class THeadlessView : public IMainView, public ITaskDialogPlatform {
public:
    // `onClose` is called when the main window is closed ("Quit"): the host ends its loop.
    explicit THeadlessView(std::function<void()> onClose);
    THeadlessView(std::function<void()> onClose, std::ostream& out);

    void SetEqCaption(const UString& caption) override;
    void ShowMainWindow() override { fWindowVisible = true; }
    void SetWindowMinimised(bool minimised) override { fMinimised = minimised; }
    void BringToFront() override {}
    void HideMainWindow() override { fWindowVisible = false; }
    void SetTrayIconVisible(bool visible) override { fTrayIconVisible = visible; }
    void CloseMainWindow() override;
    void ShowErrorMessage(const UString& shortText, const UString& longText,
                          const UString& detailText, const UString& footer) override;
    void ShowErrorBox(const UString& text) override;
    void ShowWarning(const UString& text) override;
    int ShowSetupDialog(TfrmSetup& dialog) override;
    void ShowAboutBox() override;

    std::unique_ptr<ITaskDialog> CreateTaskDialog() override;
    void OpenLink(const UString& verb, const UString& target) override;

    bool WindowVisible() const { return fWindowVisible; }
    bool Minimised() const { return fMinimised; }
    bool TrayIconVisible() const { return fTrayIconVisible; }

private:
    std::function<void()> fOnClose;
    std::ostream& fOut;
    bool fWindowVisible = false;
    bool fMinimised = false;
    bool fTrayIconVisible = true;
};

}  // namespace orv
