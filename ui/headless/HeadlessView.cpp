#include "ui/headless/HeadlessView.h"

#include "app/unAbout.h"
#include "app/unMyTools.h"
#include "app/unSetup.h"

#include <iostream>
#include <utility>

namespace orv {

namespace {

// The task dialog as lines: heading and text, then the details and the footer.
class TStderrTaskDialog : public ITaskDialog {
public:
    explicit TStderrTaskDialog(std::ostream& out) : fOut(out) {}

    int Execute(const TTaskDialogSettings& settings) override {
        fOut << ToUtf8(settings.instruction);
        if (!settings.content.empty()) fOut << ": " << ToUtf8(settings.content);
        fOut << '\n';
        if (!settings.expandedText.empty()) fOut << "  " << ToUtf8(settings.expandedText) << '\n';
        if (!settings.footer.empty()) fOut << "  " << ToUtf8(settings.footer) << '\n';
        fOut.flush();
        // Nobody can press a button: the dialog counts as closed with its first one.
        return 1;
    }

private:
    std::ostream& fOut;
};

}  // namespace

THeadlessView::THeadlessView(std::function<void()> onClose)
    : THeadlessView(std::move(onClose), std::cerr) {}

THeadlessView::THeadlessView(std::function<void()> onClose, std::ostream& out)
    : fOnClose(std::move(onClose)), fOut(out) {}

void THeadlessView::SetEqCaption(const UString& caption) {
    fOut << "Equalizer: " << ToUtf8(caption) << std::endl;
}

void THeadlessView::CloseMainWindow() {
    fWindowVisible = false;
    if (fOnClose) fOnClose();
}

void THeadlessView::ShowErrorMessage(const UString& shortText, const UString& longText,
                                     const UString& detailText, const UString& footer) {
    orv::ShowErrorMessage(*this, shortText, longText, detailText, footer);
}

void THeadlessView::ShowErrorBox(const UString& text) {
    fOut << "Error: " << ToUtf8(text) << std::endl;
}

void THeadlessView::ShowWarning(const UString& text) { fOut << "Warning: " << ToUtf8(text) << std::endl; }

int THeadlessView::ShowSetupDialog(TfrmSetup&) { return kModalResultCancel; }

void THeadlessView::ShowAboutBox() {
    fOut << ToUtf8(TfrmAbout::kLabel1) << ", " << ToUtf8(TfrmAbout::kLabel2) << ", "
         << ToUtf8(TfrmAbout::kLabel3) << ' ' << ToUtf8(TfrmAbout::kLabel4) << std::endl;
}

std::unique_ptr<ITaskDialog> THeadlessView::CreateTaskDialog() {
    return std::make_unique<TStderrTaskDialog>(fOut);
}

void THeadlessView::OpenLink(const UString& verb, const UString& target) {
    // No desktop to hand it to; say what would have been opened.
    fOut << ToUtf8(verb) << ": " << ToUtf8(target) << std::endl;
}

}  // namespace orv
