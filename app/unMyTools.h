// Small shell helpers: the executable's base name, the task-style message dialog, the text
// rules of the standard error box and of reading an integer setting.
#pragma once

#include "app/TaskDialog.h"
#include "platform/PlatformTypes.h"
#include "platform/RunTime.h"

#include <cstdint>
#include <optional>

namespace orv {

// The file name of `exePath` (after the last "\", "/" or ":") without its last extension.
UString ExeBaseName(const UString& exePath);
// The same for the running executable.
UString ExeBaseName(IRunTime& runTime);

// An integer as the settings reader converts it: leading spaces, an optional sign, then
// decimal digits or hex digits after "$", "x", "X", "0x", "0X". nullopt when the text is
// not wholly such a number or a decimal is outside the signed 32-bit range; hex fitting
// 32 bits is read as signed before the sign applies.
std::optional<std::int32_t> TryStrToInt(const UString& text);
std::int32_t StrToIntDef(const UString& text, std::int32_t defaultValue);
// Raises std::invalid_argument ("'<text>' is not a valid integer value") when it cannot.
std::int32_t StrToInt(const UString& text);

// The standard error box's text: a "." is appended when the last character sorts after ".".
UString ErrorBoxText(const UString& message);

// Shows one task-style message dialog; lives for one call of ShowTaskMessage.
class TTaskDialogExHelper {
public:
    explicit TTaskDialogExHelper(ITaskDialogPlatform& platform) : fPlatform(platform) {}
    virtual ~TTaskDialogExHelper() = default;

    int ShowMessageEx(const UString& strShortText, const UString& strLongText,
                      const UString& strDetailText, const UString& strFooter,
                      TCommonButtons cbButtons, TTaskDialogIcon tdIcon);
    // A link clicked in the dialog: the shell opens its target.
    void DialogHyperlinkClick(const UString& HRef);

    // What ShowMessageEx sets on the dialog (steps before showing it).
    static TTaskDialogSettings MessageSettings(const UString& strShortText,
                                               const UString& strLongText,
                                               const UString& strDetailText,
                                               const UString& strFooter,
                                               TCommonButtons cbButtons, TTaskDialogIcon tdIcon);

private:
    ITaskDialogPlatform& fPlatform;
};

inline constexpr int kTaskDialogMinWidth = 500;
inline constexpr const char16_t* kShowDetailsText = u"Show details";
inline constexpr const char16_t* kHideDetailsText = u"Hide details";

int ShowTaskMessage(ITaskDialogPlatform& platform, const UString& shortText,
                    const UString& longText, const UString& detailText, const UString& footer,
                    TCommonButtons buttons, TTaskDialogIcon icon);
// An error dialog with one OK button; the result is dropped.
void ShowErrorMessage(ITaskDialogPlatform& platform, const UString& shortText,
                      const UString& longText, const UString& detailText, const UString& footer);

}  // namespace orv
