// A main window on the simulated card with recording fakes for the run-time, the settings
// file and the view; shared by the shell's tests.
#pragma once

#include "app/CardEqualizer.h"
#include "app/EqDoor.h"
#include "app/MainView.h"
#include "app/unMain.h"
#include "app/unSetup.h"
#include "platform/Errors.h"
#include "platform/IniText.h"
#include "platform/sim/SimCard.h"
#include "platform/sim/SimSleeper.h"
#include "programs/servers/ProgramServers.h"
#include "tests/support/SimRecorder.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace orv::testing {

// Settings files kept in memory, with the profile functions' text rules. A write fails
// when the folder was never created or when a failure is armed for that key.
struct TMemoryFiles {
    std::map<UString, std::string> files;
    std::set<UString> folders;
    std::optional<UString> failWritingKey;
    int writes = 0;

    static UString FolderOf(const UString& path) {
        const auto cut = path.find_last_of(u"\\/");
        return cut == UString::npos ? UString() : path.substr(0, cut);
    }
};

class TMemoryIniFile : public IIniFile {
public:
    TMemoryIniFile(TMemoryFiles& files, UString path) : fFiles(files), fPath(std::move(path)) {}

    UString ReadString(const UString& section, const UString& key, const UString& def) override {
        const auto it = fFiles.files.find(fPath);
        if (it == fFiles.files.end()) return def;
        const auto value = IniLookup(it->second, ToUtf8(section), ToUtf8(key));
        return value ? FromUtf8(*value) : def;
    }
    void WriteString(const UString& section, const UString& key, const UString& value) override {
        if (!fFiles.folders.count(TMemoryFiles::FolderOf(fPath)) || fFiles.failWritingKey == key) {
            throw IniWriteError(ToUtf8(fPath));
        }
        auto& bytes = fFiles.files[fPath];
        bytes = ApplyIniWrite(bytes, ToUtf8(section), ToUtf8(key), ToUtf8(value));
        ++fFiles.writes;
    }
    void UpdateFile() override {}

private:
    TMemoryFiles& fFiles;
    UString fPath;
};

class TFakeRunTime : public IRunTime {
public:
    UString appData = u"C:\\Users\\u\\AppData\\Roaming";
    UString exePath = u"C:\\Program Files\\Orvatone\\OrvatoneServer.exe";
    char16_t delimiter = u'\\';
    TMemoryFiles files;
    std::vector<UString> createdFolders;

    UString GetEnv(const UString& name) override { return name == u"APPDATA" ? appData : UString(); }
    UString AppDataFolder() override { return appData; }
    bool CreateFolder(const UString& path) override {
        createdFolders.push_back(path);
        return files.folders.insert(path).second;
    }
    UString ExecutablePath() override { return exePath; }
    char16_t PathDelimiter() override { return delimiter; }
    std::unique_ptr<IIniFile> OpenIniFile(const UString& path) override {
        return std::make_unique<TMemoryIniFile>(files, path);
    }
};

// Records every call as one line, in order.
class TFakeView : public IMainView {
public:
    std::vector<std::string> calls;
    // What the setup dialog does: by default the user presses "Cancel".
    std::function<int(TfrmSetup&)> setupDialog = [](TfrmSetup&) { return kModalResultCancel; };
    std::function<void()> onErrorMessage;  // runs while the error dialog is open
    // What the Hotkeys dialog does: by default the user presses "Cancel".
    std::function<int(THotkeysDialog&)> hotkeysDialog = [](THotkeysDialog&) { return kModalResultCancel; };
    std::vector<std::string> notifications;  // "title | text"

    void SetEqCaption(const UString& caption) override { calls.push_back("caption " + ToUtf8(caption)); }
    void ShowMainWindow() override { calls.push_back("show"); }
    void SetWindowMinimised(bool minimised) override {
        calls.push_back(minimised ? "state minimised" : "state normal");
    }
    void BringToFront() override { calls.push_back("front"); }
    void HideMainWindow() override { calls.push_back("hide"); }
    void SetTrayIconVisible(bool visible) override { calls.push_back(visible ? "tray shown" : "tray hidden"); }
    void CloseMainWindow() override { calls.push_back("close"); }
    void ShowErrorMessage(const UString& s, const UString& l, const UString& d, const UString& f) override {
        calls.push_back("error dialog " + ToUtf8(s) + " | " + ToUtf8(l) + " | " + ToUtf8(d) + " | " + ToUtf8(f));
        if (onErrorMessage) onErrorMessage();
    }
    void ShowErrorBox(const UString& text) override { calls.push_back("error box " + ToUtf8(text)); }
    int ShowSetupDialog(TfrmSetup& dialog) override {
        calls.push_back("setup dialog");
        return setupDialog(dialog);
    }
    void ShowAboutBox() override { calls.push_back("about"); }
    int ShowHotkeysDialog(THotkeysDialog& dialog) override {
        calls.push_back("hotkeys dialog");
        return hotkeysDialog(dialog);
    }
    void ShowNotification(const UString& title, const UString& text) override {
        notifications.push_back(ToUtf8(title) + " | " + ToUtf8(text));
    }
};

// One main window with everything it reaches outside the program.
struct TMainWindowRig {
    explicit TMainWindowRig(TSimCardConfig config = {})
        : card(std::move(config)),
          sleeper(TSimSleeper::TMode::Virtual),
          door([] {}),
          servers(door, card),
          eq(TCardServices{card, card, sleeper, pump, door, [this](std::uint32_t ms) { pauses.push_back(ms); }}),
          frm(TPlatformServices{runTime, eq, view, door, &servers}) {}

    static TSimCardConfig Config(const char* text) { return ParseSimCardConfig(text); }

    // The bridge without start-up: created and discovered, as FormCreate would leave it.
    TEqStatus Discover() { return eq.Discover(); }
    std::vector<int> Positions() {
        std::vector<int> positions;
        for (std::size_t band = 0; band < kBandCount; ++band) positions.push_back(frm.Slider(band).Position());
        return positions;
    }
    std::size_t Clicks() const { return recorder.Messages().size(); }

    TFakeRunTime runTime;
    TSimCard card;
    TSimSleeper sleeper;
    TSimRecorder recorder{&card, &sleeper};
    TSimMessagePump pump;
    TFakeView view;
    TEqDoor door;
    std::vector<std::uint32_t> pauses;
    // The program's wiring of the servers, as both programs have it.
    TProgramServers servers;
    TCardEqualizer eq;
    TfrmMain frm;
};

}  // namespace orv::testing
