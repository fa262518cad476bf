// The task-style message dialog and opening a link, as the platform offers them. The Windows
// program implements them with its own dialog window and ShellExecuteW; the Linux host
// prints both on stderr.
#pragma once

#include "platform/PlatformTypes.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace orv {

// The dialog's main icon, in the order of the toolkit's enumeration.
enum class TTaskDialogIcon { tiBlank, tiWarning, tiQuestion, tiError, tiInformation, tiNotUsed, tiShield };

// The footer icon; the helper only ever sets tfiInformation.
enum class TTaskDialogFooterIcon { tfiBlank, tfiWarning, tfiQuestion, tfiError, tfiInformation, tfiShield };

// A standard button; member 0 is the lowest bit of TCommonButtons.
enum class TCommonButton { cbOK, cbYes, cbNo, cbCancel, cbRetry, cbClose };

// A set of TCommonButton, one bit per member.
using TCommonButtons = std::uint32_t;

constexpr TCommonButtons ButtonSet(TCommonButton button) {
    return TCommonButtons{1} << static_cast<unsigned>(button);
}
constexpr bool HasButton(TCommonButtons set, TCommonButton button) {
    return (set & ButtonSet(button)) != 0;
}

// Everything the helper sets on a dialog before showing it.
struct TTaskDialogSettings {
    bool hyperlinks = false;            // doHyperlinks: anchors in the texts are clickable
    bool parentIsApplication = false;   // the application, not a window, is the parent
    int minWidth = 350;                 // pixels
    UString title;                      // empty: the caption is the executable's base name
    UString instruction;                // the bold heading line
    UString content;                    // the text under the heading
    UString footer;                     // empty: no footer area
    TTaskDialogFooterIcon footerIcon = TTaskDialogFooterIcon::tfiBlank;
    UString expandControlText;          // the details control while the details are shown
    UString collapseControlText;        // … while they are hidden
    UString expandedText;               // the details; they start hidden
    TTaskDialogIcon icon = TTaskDialogIcon::tiBlank;
    TCommonButtons buttons = 0;
    std::function<void(const UString& href)> onHyperlinkClick;
};

// One dialog object, made for one message and released after it.
class ITaskDialog {
public:
    virtual ~ITaskDialog() = default;
    // Shows the dialog modally; returns the code of the button that closed it.
    virtual int Execute(const TTaskDialogSettings& settings) = 0;
};

class ITaskDialogPlatform {
public:
    virtual ~ITaskDialogPlatform() = default;
    virtual std::unique_ptr<ITaskDialog> CreateTaskDialog() = 0;
    // Hands a link (a web address, a mailto: link) to the shell with `verb`:
    // ShellExecuteW(no owner, verb, target, no parameters, no folder, SW_SHOWNORMAL);
    // the outcome is not looked at.
    virtual void OpenLink(const UString& verb, const UString& target) = 0;
};

}  // namespace orv
