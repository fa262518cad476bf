#include "app/unMyTools.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <vector>

namespace orv {

TEST(MyTools, ExeBaseName) {
    const std::pair<UString, UString> cases[] = {
        {u"C:\\Program Files\\Orvatone\\OrvatoneServer.exe", u"OrvatoneServer"},
        {u"C:\\tools\\eq.remote.exe", u"eq.remote"},
        {u"C:\\tools\\noext", u"noext"},
        {u"C:\\tools\\.hidden", u""},
        {u"/usr/local/bin/OrvatoneServer", u"OrvatoneServer"},
        {u"/opt/dotted.dir/server", u"server"},  // a dot in a folder is no extension
        {u"D:name.exe", u"name"},
        {u"OrvatoneServer.exe", u"OrvatoneServer"},
        {u"", u""},
    };
    for (const auto& [path, base] : cases) EXPECT_EQ(ExeBaseName(path), base) << ToUtf8(path);
}

TEST(MyTools, IntegerReadingRules) {
    const std::pair<UString, std::optional<std::int32_t>> cases[] = {
        {u"8080", 8080},          {u"0x1F90", 8080},        {u"0X1f90", 8080},
        {u"$1F90", 8080},         {u"x1F90", 8080},         {u"X1f90", 8080},
        {u"   42", 42},           {u"+7", 7},               {u"-1", -1},
        {u"-$10", -16},           {u"2147483647", 2147483647}, {u"-2147483648", INT32_MIN},
        {u"$FFFFFFFF", -1},       {u"$80000000", INT32_MIN},   {u"0", 0},
        {u"2147483648", std::nullopt}, {u"-2147483649", std::nullopt}, {u"$100000000", std::nullopt},
        {u"abc", std::nullopt},   {u"8080x", std::nullopt}, {u"", std::nullopt},
        {u"   ", std::nullopt},   {u"-", std::nullopt},     {u"$", std::nullopt},
        {u"0x", std::nullopt},    {u"8080 ", std::nullopt}, {u"true", std::nullopt},
        {u"- 5", std::nullopt},   {u"99999999999999999999", std::nullopt},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(TryStrToInt(text), value) << ToUtf8(text);
    EXPECT_EQ(StrToIntDef(u"abc", 52000), 52000);
    try {
        StrToInt(u"12a");
        FAIL() << "no error raised";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "'12a' is not a valid integer value");
    }
}

TEST(MyTools, ErrorBoxAppendsAFullStopAfterCharactersSortingAfterIt) {
    const std::pair<UString, UString> cases[] = {
        {u"Could not bind socket. Address and port are already in use.",
         u"Could not bind socket. Address and port are already in use."},
        {u"No Asus Xonar found!", u"No Asus Xonar found!"},  // '!' sorts before '.'
        {u"Invalid data type for 'eqGain'", u"Invalid data type for 'eqGain'"},  // '\'' too
        {u"Unable to write to C:\\x\\y.ini", u"Unable to write to C:\\x\\y.ini."},
        {u"Failed (code 5)", u"Failed (code 5)"},  // ')' before '.'
        {u"path ends in /", u"path ends in /."},
        {u"done 5", u"done 5."},
        {u"", u""},
    };
    for (const auto& [message, shown] : cases) EXPECT_EQ(ErrorBoxText(message), shown) << ToUtf8(message);
}

namespace {

struct RecordingDialogs : ITaskDialogPlatform {
    struct Dialog : ITaskDialog {
        explicit Dialog(RecordingDialogs& owner) : fOwner(owner) { ++fOwner.alive; }
        ~Dialog() override { --fOwner.alive; }
        int Execute(const TTaskDialogSettings& settings) override {
            fOwner.shown.push_back(settings);
            if (fOwner.clickLink) settings.onHyperlinkClick(u"https://example.com/help");
            if (fOwner.failShowing) throw std::runtime_error("cannot show");
            return fOwner.result;
        }
        RecordingDialogs& fOwner;
    };
    std::unique_ptr<ITaskDialog> CreateTaskDialog() override { return std::make_unique<Dialog>(*this); }
    void OpenLink(const UString& verb, const UString& target) override {
        opened.push_back(ToUtf8(verb) + " " + ToUtf8(target));
    }
    std::vector<TTaskDialogSettings> shown;
    std::vector<std::string> opened;
    int alive = 0;
    int result = 6;
    bool clickLink = false;
    bool failShowing = false;
};

}  // namespace

TEST(MyTools, StartUpErrorDialog) {
    RecordingDialogs dialogs;
    ShowErrorMessage(dialogs, u"Error", u"Asus Xonar initialization failed!",
                     u"Could not find Asus Audio Center! Please check if it's running!", u"");
    ASSERT_EQ(dialogs.shown.size(), 1u);
    const auto& s = dialogs.shown[0];
    EXPECT_EQ(s.instruction, u"Error");
    EXPECT_EQ(s.content, u"Asus Xonar initialization failed!");
    EXPECT_EQ(s.expandedText, u"Could not find Asus Audio Center! Please check if it's running!");
    EXPECT_EQ(s.collapseControlText, u"Show details");
    EXPECT_EQ(s.expandControlText, u"Hide details");
    EXPECT_EQ(s.icon, TTaskDialogIcon::tiError);
    EXPECT_EQ(s.buttons, ButtonSet(TCommonButton::cbOK));
    EXPECT_TRUE(s.footer.empty());
    EXPECT_EQ(s.footerIcon, TTaskDialogFooterIcon::tfiBlank);
    EXPECT_TRUE(s.hyperlinks && s.parentIsApplication);
    EXPECT_EQ(s.minWidth, 500);
    EXPECT_TRUE(s.title.empty());
    EXPECT_EQ(dialogs.alive, 0);
}

TEST(MyTools, TaskMessagePassesButtonsIconAndResultAndShowsTheFooterWithItsIcon) {
    RecordingDialogs dialogs;
    const TCommonButtons buttons = ButtonSet(TCommonButton::cbYes) | ButtonSet(TCommonButton::cbNo);
    EXPECT_EQ(buttons, 0b110u);
    EXPECT_EQ(ShowTaskMessage(dialogs, u"a", u"b", u"c", u"see the guide", buttons,
                              TTaskDialogIcon::tiQuestion),
              6);
    const auto& s = dialogs.shown.at(0);
    EXPECT_EQ(s.footer, u"see the guide");
    EXPECT_EQ(s.footerIcon, TTaskDialogFooterIcon::tfiInformation);
    EXPECT_EQ(s.buttons, buttons);
    EXPECT_EQ(s.icon, TTaskDialogIcon::tiQuestion);
}

TEST(MyTools, ClickedLinkIsOpenedByTheShellAndTheDialogIsReleasedOnEveryPath) {
    RecordingDialogs dialogs;
    dialogs.clickLink = true;
    ShowErrorMessage(dialogs, u"a", u"b", u"c", u"");
    EXPECT_EQ(dialogs.opened, std::vector<std::string>{"open https://example.com/help"});
    dialogs.failShowing = true;
    EXPECT_THROW(ShowErrorMessage(dialogs, u"a", u"b", u"c", u""), std::runtime_error);
    EXPECT_EQ(dialogs.alive, 0);
}

}  // namespace orv
