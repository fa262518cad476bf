#include "test_main_window_fixture.h"

#include "app/unAbout.h"
#include "app/unSetup.h"

#include <gtest/gtest.h>

namespace orv {

using testing::TMainWindowRig;

namespace {

const UString kIniPath = u"C:\\Users\\u\\AppData\\Roaming\\OrvatoneServer\\OrvatoneServer.ini";

// Start-up has run (folder made, settings loaded) with `file` as the settings file.
std::unique_ptr<TMainWindowRig> StartedWith(const std::optional<std::string>& file) {
    auto rig = std::make_unique<TMainWindowRig>(TMainWindowRig::Config("model=none"));
    if (file) rig->runTime.files.files[kIniPath] = *file;
    rig->frm.FormCreate();
    rig->view.calls.clear();
    return rig;
}

// The user presses "Okay"; what the dialog showed is kept.
struct PressOkay {
    UString shownPort;
    UString shownWebPort;
    bool shownChecked = false;
    int operator()(TfrmSetup& dialog) {
        shownPort = dialog.edPort.Text;
        shownWebPort = dialog.edWebPort.Text;
        shownChecked = dialog.cbAutostart.Checked;
        dialog.buOKClick();
        return kModalResultOk;
    }
};

}  // namespace

TEST(Dialogs, SetupOkayWritesTheLoadedValues) {
    struct Case {
        std::optional<std::string> file;
        UString shownPort;
        UString shownWebPort;
        bool shownChecked;
        std::string written;
    };
    const Case cases[] = {
        {std::nullopt, u"52000", u"52080", false, "[Setup]\r\nPort=52000\r\nAutostart=0\r\nWebPort=52080\r\n"},
        {"[Setup]\r\nPort=70000\r\nWebPort=65616\r\n", u"4464", u"80", false,
         "[Setup]\r\nPort=4464\r\nWebPort=80\r\nAutostart=0\r\n"},
        {"[Setup]\r\nAutostart=5\r\nWebPort=0\r\n", u"52000", u"0", true,
         "[Setup]\r\nAutostart=1\r\nWebPort=0\r\nPort=52000\r\n"},
    };
    for (const auto& c : cases) {
        auto rig = StartedWith(c.file);
        PressOkay okay;
        rig->view.setupDialog = [&okay](TfrmSetup& d) { return okay(d); };
        EXPECT_TRUE(rig->frm.RunHandler([&] { rig->frm.muSetupClick(); }));
        EXPECT_EQ(okay.shownPort, c.shownPort);
        EXPECT_EQ(okay.shownWebPort, c.shownWebPort);
        EXPECT_EQ(okay.shownChecked, c.shownChecked);
        EXPECT_EQ(rig->runTime.files.files[kIniPath], c.written);
        EXPECT_EQ(rig->view.calls, std::vector<std::string>{"setup dialog"});
    }
}

TEST(Dialogs, SetupCancelCopiesAndWritesNothing) {
    auto rig = StartedWith(std::nullopt);
    rig->view.setupDialog = [](TfrmSetup& dialog) {
        dialog.edPort.Text = u"8080";
        dialog.edWebPort.Text = u"8081";
        dialog.cbAutostart.Checked = true;
        return kModalResultCancel;
    };
    rig->frm.muSetupClick();
    EXPECT_EQ(rig->frm.iniPort, 52000);
    EXPECT_EQ(rig->frm.iniWebPort, 52080);
    EXPECT_FALSE(rig->frm.iniAutostart);
    EXPECT_TRUE(rig->runTime.files.files.empty());
}

TEST(Dialogs, SetupControlsAreDisabledAndOkayTakesTheLow16Bits) {
    auto rig = StartedWith(std::nullopt);
    TfrmSetup dialog(rig->frm);
    dialog.FormCreate();
    EXPECT_FALSE(dialog.edPort.Enabled);
    EXPECT_FALSE(dialog.edWebPort.Enabled);
    EXPECT_FALSE(dialog.cbAutostart.Enabled);
    dialog.edPort.Text = u"70000";
    dialog.edWebPort.Text = u"-1";
    dialog.cbAutostart.Checked = true;
    dialog.buOKClick();
    EXPECT_EQ(rig->frm.iniPort, 4464);
    EXPECT_EQ(rig->frm.iniWebPort, 65535);
    EXPECT_TRUE(rig->frm.iniAutostart);
}

TEST(Dialogs, SetupOkayWithAWebPortThatIsNoIntegerRaisesAndCopiesNothing) {
    auto rig = StartedWith(std::nullopt);
    TfrmSetup dialog(rig->frm);
    dialog.FormCreate();
    dialog.edPort.Text = u"8080";
    dialog.edWebPort.Text = u"80a";
    EXPECT_ANY_THROW(dialog.buOKClick());
    EXPECT_EQ(rig->frm.iniPort, 52000);
    EXPECT_EQ(rig->frm.iniWebPort, 52080);
}

TEST(Dialogs, FailedSaveReachesTheErrorBoxAndTheCopiedValuesStay) {
    auto rig = StartedWith(std::nullopt);
    rig->runTime.files.folders.clear();  // the folder went away after start-up
    rig->view.setupDialog = [](TfrmSetup& dialog) {
        dialog.edPort.Text = u"8080";
        dialog.cbAutostart.Checked = true;
        dialog.buOKClick();
        return kModalResultOk;
    };
    EXPECT_FALSE(rig->frm.RunHandler([&] { rig->frm.muSetupClick(); }));
    EXPECT_EQ(rig->view.calls, (std::vector<std::string>{
                                   "setup dialog", "error box Unable to write to " + ToUtf8(kIniPath) + "."}));
    EXPECT_EQ(rig->frm.iniPort, 8080);
    EXPECT_TRUE(rig->frm.iniAutostart);
}

TEST(Dialogs, AboutBoxAndItsMailLink) {
    auto rig = StartedWith(std::nullopt);
    rig->frm.About1Click();
    EXPECT_EQ(rig->view.calls, std::vector<std::string>{"about"});

    struct Shell : ITaskDialogPlatform {
        std::unique_ptr<ITaskDialog> CreateTaskDialog() override { return nullptr; }
        void OpenLink(const UString& verb, const UString& target) override {
            opened.push_back(ToUtf8(verb) + " " + ToUtf8(target));
        }
        std::vector<std::string> opened;
    } shell;
    TfrmAbout::Label4Click(shell);
    EXPECT_EQ(shell.opened, std::vector<std::string>{"Open mailto:orvatone@example.com?subject=Orvatone"});
    EXPECT_EQ(UString(TfrmAbout::kMailLink), u"mailto:" + UString(TfrmAbout::kLabel4) + u"?subject=Orvatone");
}

}  // namespace orv
