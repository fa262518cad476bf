#include "app/unMyTools.h"

#include <cstdint>
#include <stdexcept>

namespace orv {

UString ExeBaseName(const UString& exePath) {
    const auto slash = exePath.find_last_of(u"\\/:");
    const UString fileName = slash == UString::npos ? exePath : exePath.substr(slash + 1);
    for (std::size_t i = fileName.size(); i-- > 0;) {
        if (fileName[i] == u'.') return fileName.substr(0, i);
        if (fileName[i] == u'\\' || fileName[i] == u'/') break;
    }
    return fileName;
}

UString ExeBaseName(IRunTime& runTime) { return ExeBaseName(runTime.ExecutablePath()); }

namespace {

int HexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

}  // namespace

std::optional<std::int32_t> TryStrToInt(const UString& text) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == u' ') ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    bool hex = false;
    if (i < text.size() && (text[i] == u'$' || text[i] == u'x' || text[i] == u'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < text.size() && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        hex = true;
        i += 2;
    }
    if (i == text.size()) return std::nullopt;  // no digits at all
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        const int digit = hex ? HexDigit(text[i]) : (text[i] >= u'0' && text[i] <= u'9' ? text[i] - u'0' : -1);
        if (digit < 0) return std::nullopt;
        value = value * (hex ? 16 : 10) + digit;
        // Beyond this neither base can come back into range.
        if (value > 0xFFFFFFFFLL) return std::nullopt;
    }
    if (hex) {
        // 32 hex bits are read as a signed value, then the sign negates it (wrapping).
        const auto bits = static_cast<std::uint32_t>(value);
        const std::uint32_t result = negative ? 0u - bits : bits;
        return static_cast<std::int32_t>(result);
    }
    if (negative) value = -value;
    if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

std::int32_t StrToIntDef(const UString& text, std::int32_t defaultValue) {
    return TryStrToInt(text).value_or(defaultValue);
}

std::int32_t StrToInt(const UString& text) {
    if (auto value = TryStrToInt(text)) return *value;
    throw std::invalid_argument("'" + ToUtf8(text) + "' is not a valid integer value");
}

UString ErrorBoxText(const UString& message) {
    if (!message.empty() && message.back() > u'.') return message + u".";
    return message;
}

TTaskDialogSettings TTaskDialogExHelper::MessageSettings(const UString& strShortText,
                                                         const UString& strLongText,
                                                         const UString& strDetailText,
                                                         const UString& strFooter,
                                                         TCommonButtons cbButtons,
                                                         TTaskDialogIcon tdIcon) {
    TTaskDialogSettings s;
    s.hyperlinks = true;
    s.parentIsApplication = true;
    s.minWidth = kTaskDialogMinWidth;
    s.instruction = strShortText;
    s.content = strLongText;
    s.footer = strFooter;
    if (!strFooter.empty()) s.footerIcon = TTaskDialogFooterIcon::tfiInformation;
    s.expandControlText = kHideDetailsText;
    s.collapseControlText = kShowDetailsText;
    s.expandedText = strDetailText;
    s.icon = tdIcon;
    s.buttons = cbButtons;
    return s;
}

int TTaskDialogExHelper::ShowMessageEx(const UString& strShortText, const UString& strLongText,
                                       const UString& strDetailText, const UString& strFooter,
                                       TCommonButtons cbButtons, TTaskDialogIcon tdIcon) {
    // The dialog is released on every path by its owner pointer.
    std::unique_ptr<ITaskDialog> dialog = fPlatform.CreateTaskDialog();
    TTaskDialogSettings settings =
        MessageSettings(strShortText, strLongText, strDetailText, strFooter, cbButtons, tdIcon);
    settings.onHyperlinkClick = [this](const UString& href) { DialogHyperlinkClick(href); };
    return dialog->Execute(settings);
}

void TTaskDialogExHelper::DialogHyperlinkClick(const UString& HRef) {
    fPlatform.OpenLink(u"open", HRef);
}

int ShowTaskMessage(ITaskDialogPlatform& platform, const UString& shortText,
                    const UString& longText, const UString& detailText, const UString& footer,
                    TCommonButtons buttons, TTaskDialogIcon icon) {
    TTaskDialogExHelper helper(platform);
    return helper.ShowMessageEx(shortText, longText, detailText, footer, buttons, icon);
}

void ShowErrorMessage(ITaskDialogPlatform& platform, const UString& shortText,
                      const UString& longText, const UString& detailText, const UString& footer) {
    ShowTaskMessage(platform, shortText, longText, detailText, footer,
                    ButtonSet(TCommonButton::cbOK), TTaskDialogIcon::tiError);
}

}  // namespace orv
