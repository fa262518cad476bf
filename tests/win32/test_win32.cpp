// The Win32 platform layer against the real (Wine's) registry, profile functions, window
// manager and controls. Built by the Windows build; run under Wine.
// Asio first: it must see the socket headers before windows.h does.

#include "app/EqDoor.h"
#include "app/CardEqualizer.h"
#include "app/unMain.h"
#include "app/unMyTools.h"
#include "platform/Errors.h"
#include "ui/win32/Win32Dialogs.h"
#include "ui/win32/Win32MainWindow.h"
#include "platform/win32/Win32Hotkeys.h"
#include "platform/win32/Win32Platform.h"
#include "ui/win32/Win32TaskDialog.h"
#include "ui/win32/res/resource.h"
#include "app/Corrections.h"
#include "app/Presets.h"

#include "OrvatoneVersion.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace orv;
using namespace orv::win32;

namespace {

std::wstring Wide(const UString& s) { return std::wstring(W(s)); }

// Most tests here make windows. A process whose first window finds no Wine desktop makes none
// at all (the harness starts the desktop first), so say so once, before the first test, rather
// than through every window test's own failure.
class TDesktopReady : public ::testing::Environment {
public:
    void SetUp() override {
        HWND window = ::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 1, 1, nullptr, nullptr,
                                        ::GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(window, nullptr) << "this process can make no window (error "
                                   << ::GetLastError() << "): the window tests cannot pass";
        ::DestroyWindow(window);
    }
};
[[maybe_unused]] auto* const kDesktopReady = ::testing::AddGlobalTestEnvironment(new TDesktopReady);

// A scratch key under HKLM\SOFTWARE, removed afterwards.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        fPath = u"SOFTWARE\\OrvatoneTest" + FromUtf8(std::to_string(::GetCurrentProcessId()));
        HKEY key = nullptr;
        ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, W(fPath), 0, nullptr, 0, KEY_ALL_ACCESS,
                                    nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        for (const wchar_t* name : {L"0002", L"0000", L"0001"}) {
            HKEY sub = nullptr;
            ::RegCreateKeyExW(key, name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr);
            ::RegCloseKey(sub);
        }
        const wchar_t driver[] = L"cmudaxp.sys";
        ::RegSetValueExW(key, L"Driver", 0, REG_SZ, reinterpret_cast<const BYTE*>(driver),
                         sizeof(driver));
        BYTE gains[40];
        for (int i = 0; i < 40; ++i) gains[i] = static_cast<BYTE>(i);
        ::RegSetValueExW(key, L"eqGain", 0, REG_BINARY, gains, sizeof(gains));
        const DWORD number = 7;
        ::RegSetValueExW(key, L"Number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                         sizeof(number));
        ::RegCloseKey(key);
    }
    void TearDown() override { ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, W(fPath)); }

    UString fPath;
    TWin32Registry fRegistry;
};

TEST_F(RegistryTest, OpensListsAndReadsValues) {
    // A leading backslash is accepted, as in the class key path.
    auto key = fRegistry.OpenKeyReadOnly(u"\\" + fPath);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->EnumKeyNames(), (std::vector<UString>{u"0000", u"0001", u"0002"}));

    const auto info = key->QueryValueInfo(u"eqGain");
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->type, static_cast<std::uint32_t>(TRegValueType::Binary));
    EXPECT_EQ(info->size, 40u);
    const auto data = key->QueryValueData(u"eqGain");
    ASSERT_TRUE(data.has_value());
    ASSERT_EQ(data->size(), 40u);
    EXPECT_EQ((*data)[39], 39);
    EXPECT_FALSE(key->QueryValueInfo(u"Missing").has_value());
    EXPECT_FALSE(key->QueryValueData(u"Missing").has_value());

    // Through the reader, with its rules.
    TRegistryReader reader(fRegistry);
    ASSERT_TRUE(reader.OpenKeyReadOnly(fPath));
    EXPECT_EQ(reader.ReadString(u"Driver"), u"cmudaxp.sys");
    std::uint8_t buffer[40] = {};
    EXPECT_EQ(reader.ReadBinaryData(u"eqGain", buffer, sizeof(buffer)), 40u);
    EXPECT_EQ(buffer[1], 1);
    EXPECT_THROW(reader.ReadBinaryData(u"Number", buffer, sizeof(buffer)), InvalidDataTypeError);
    EXPECT_THROW(reader.ReadBinaryData(u"eqGain", buffer, 39), InvalidDataTypeError);
}

TEST_F(RegistryTest, OpeningAMissingKeyNeverCreatesIt) {
    const UString missing = fPath + u"\\Nope";
    EXPECT_EQ(fRegistry.OpenKeyReadOnly(missing), nullptr);
    HKEY key = nullptr;
    EXPECT_NE(::RegOpenKeyExW(HKEY_LOCAL_MACHINE, W(missing), 0, KEY_READ, &key), ERROR_SUCCESS);
}

// The watch calls on a change of a value and on nothing else; when the key is deleted and
// made again (a driver reinstalled), it finds the new key and calls once it is there.
TEST_F(RegistryTest, WatchCallsOnEveryChangeOfAValueAndOnlyThen) {
    std::mutex mutex;
    std::condition_variable called;
    int calls = 0;
    auto watch = fRegistry.WatchKey(u"\\" + fPath, [&] {
        std::lock_guard lock(mutex);
        ++calls;
        called.notify_all();
    });
    ASSERT_NE(watch, nullptr);
    auto waitCalls = [&](int atLeast, std::chrono::milliseconds within) {
        std::unique_lock lock(mutex);
        called.wait_for(lock, within, [&] { return calls >= atLeast; });
        return calls;
    };
    auto setGain = [&](BYTE first) {
        HKEY key = nullptr;
        ASSERT_EQ(::RegOpenKeyExW(HKEY_LOCAL_MACHINE, W(fPath), 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
        BYTE gains[40] = {first};
        ::RegSetValueExW(key, L"eqGain", 0, REG_BINARY, gains, sizeof(gains));
        ::RegCloseKey(key);
    };
    // Quiet key: no call (a poll in disguise would call every half second).
    EXPECT_EQ(waitCalls(1, std::chrono::milliseconds(1200)), 0);
    setGain(1);
    EXPECT_GE(waitCalls(1, std::chrono::seconds(5)), 1);
    setGain(2);
    EXPECT_GE(waitCalls(2, std::chrono::seconds(5)), 2);

    ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, W(fPath));
    const int beforeMade = waitCalls(99, std::chrono::milliseconds(300));
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, W(fPath), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ::RegCloseKey(key);
    EXPECT_GT(waitCalls(beforeMade + 1, std::chrono::seconds(5)), beforeMade);
    const int afterMade = waitCalls(99, std::chrono::milliseconds(800));
    setGain(3);  // and the new key is watched
    EXPECT_GT(waitCalls(afterMade + 1, std::chrono::seconds(5)), afterMade);

    watch.reset();  // ends at once, and no call comes after
    const int atEnd = calls;
    setGain(4);
    EXPECT_EQ(waitCalls(atEnd + 1, std::chrono::milliseconds(300)), atEnd);
    EXPECT_EQ(fRegistry.WatchKey(fPath + u"\\Nope", [] {}), nullptr);
}

UString TempFolder() {
    wchar_t path[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, path);
    return U(path) + u"orvw32-" + FromUtf8(std::to_string(::GetCurrentProcessId()) + "-" +
                                          std::to_string(::GetTickCount64()));
}

std::string ReadFileBytes(const UString& path) {
    std::ifstream in(Wide(path).c_str(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The version record comes from the same resource script as the program's, through the
// generated header: it must say what project() says, in both of its forms.
TEST(VersionRecord, IsTheProjectsVersion) {
    wchar_t path[MAX_PATH] = {};
    ASSERT_GT(::GetModuleFileNameW(nullptr, path, MAX_PATH), 0u);
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(path, &ignored);
    ASSERT_GT(size, 0u);
    std::vector<BYTE> record(size);
    ASSERT_TRUE(::GetFileVersionInfoW(path, 0, size, record.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(::VerQueryValueW(record.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    for (const DWORD ms : {fixed->dwFileVersionMS, fixed->dwProductVersionMS}) {
        EXPECT_EQ(HIWORD(ms), ORV_VERSION_MAJOR);
        EXPECT_EQ(LOWORD(ms), ORV_VERSION_MINOR);
    }
    for (const DWORD ls : {fixed->dwFileVersionLS, fixed->dwProductVersionLS}) {
        EXPECT_EQ(HIWORD(ls), ORV_VERSION_PATCH);
        EXPECT_EQ(LOWORD(ls), 0);
    }
    const std::string expected = ORV_VERSION_RC;
    for (const wchar_t* key : {L"\\StringFileInfo\\040904B0\\FileVersion", L"\\StringFileInfo\\040904B0\\ProductVersion"}) {
        wchar_t* text = nullptr;
        ASSERT_TRUE(::VerQueryValueW(record.data(), key, reinterpret_cast<void**>(&text), &length));
        EXPECT_EQ(std::wstring(text), std::wstring(expected.begin(), expected.end()));
    }
}

TEST(Win32IniFile, WritesKeysKeepingOtherLinesAndReadsThemBack) {
    TWin32RunTime runTime;
    const UString folder = TempFolder();
    ASSERT_TRUE(runTime.CreateFolder(folder));
    EXPECT_FALSE(runTime.CreateFolder(folder));  // exists already
    const UString path = folder + u"\\OrvatoneServer.ini";

    auto ini = runTime.OpenIniFile(path);
    EXPECT_EQ(ini->ReadString(u"Setup", u"Port", u"dflt"), u"dflt");  // no file yet
    {
        std::ofstream out(Wide(path).c_str(), std::ios::binary);
        out << "[Other]\r\nKeep=me\r\n[setup]\r\nport=1\r\n";
    }
    ini->WriteString(u"Setup", u"Port", u"52000");
    ini->WriteString(u"Setup", u"Autostart", u"0");
    ini->UpdateFile();
    EXPECT_EQ(ini->ReadString(u"SETUP", u"PORT", u""), u"52000");
    EXPECT_EQ(ini->ReadString(u"Other", u"Keep", u""), u"me");
    const std::string text = ReadFileBytes(path);
    EXPECT_NE(text.find("Keep=me"), std::string::npos);
    EXPECT_NE(text.find("Autostart=0"), std::string::npos);
    EXPECT_EQ(text.find("port=1"), std::string::npos);

    ::DeleteFileW(W(path));
    ::RemoveDirectoryW(W(folder));
}

TEST(Win32IniFile, WriteIntoAMissingFolderRaisesWithThePath) {
    TWin32RunTime runTime;
    const UString path = TempFolder() + u"\\missing\\OrvatoneServer.ini";
    auto ini = runTime.OpenIniFile(path);
    try {
        ini->WriteString(u"Setup", u"Port", u"1");
        FAIL() << "no error raised";
    } catch (const IniWriteError& e) {
        EXPECT_EQ(std::string(e.what()), "Unable to write to " + ToUtf8(path));
    }
}

TEST(Win32RunTime, EnvironmentAndExecutable) {
    TWin32RunTime runTime;
    ::SetEnvironmentVariableW(L"ORV_TEST_VAR", L"value");
    EXPECT_EQ(runTime.GetEnv(u"ORV_TEST_VAR"), u"value");
    ::SetEnvironmentVariableW(L"ORV_TEST_VAR", nullptr);
    EXPECT_EQ(runTime.GetEnv(u"ORV_TEST_VAR"), u"");
    EXPECT_EQ(ExeBaseName(runTime), u"orvatone_win32_tests");
    EXPECT_EQ(runTime.PathDelimiter(), u'\\');
}

// A top-level window with one child, for the window manager and the pump.
class WindowTest : public ::testing::Test {
protected:
    static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
        if (msg == WM_APP + 7) {
            ++sDispatched;
            return 1234;
        }
        return ::DefWindowProcW(hwnd, msg, wParam, lParam);
    }
    void SetUp() override {
        WNDCLASSW wc{};
        wc.lpfnWndProc = &Proc;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = L"OrvTestWindow";
        ::RegisterClassW(&wc);
        fTop = ::CreateWindowExW(0, L"OrvTestWindow", L"Orv Test Top", WS_OVERLAPPEDWINDOW, 0, 0,
                                 100, 100, nullptr, nullptr, wc.hInstance, nullptr);
        fChild = ::CreateWindowExW(0, L"OrvTestWindow", L"Kid", WS_CHILD, 0, 0, 10, 10, fTop,
                                   nullptr, wc.hInstance, nullptr);
        sDispatched = 0;
    }
    void TearDown() override {
        if (::IsWindow(fTop)) ::DestroyWindow(fTop);
    }
    HWND fTop = nullptr;
    HWND fChild = nullptr;
    static inline int sDispatched = 0;
};

TEST_F(WindowTest, FindsWalksAndSends) {
    TWin32WindowManager wm;
    const auto top = reinterpret_cast<WindowHandle>(fTop);
    EXPECT_EQ(wm.FindWindowExW(0, 0, nullptr, u"orv test TOP"), top);  // letter case ignored
    EXPECT_EQ(wm.FindWindowExW(top, 0, nullptr, u"Kid"), reinterpret_cast<WindowHandle>(fChild));
    EXPECT_EQ(wm.GetWindow(top, TGetWindowCmd::Child), reinterpret_cast<WindowHandle>(fChild));
    EXPECT_EQ(wm.GetWindow(reinterpret_cast<WindowHandle>(fChild), TGetWindowCmd::HwndNext), 0u);
    EXPECT_EQ(wm.SendMessageW(top, WM_APP + 7, 0, 0), 1234);
    ::DestroyWindow(fTop);
    EXPECT_EQ(wm.SendMessageW(top, WM_APP + 7, 0, 0), 0);  // gone: ignored
}

TEST_F(WindowTest, PumpDispatchesWaitingMessagesAndKeepsQuit) {
    ::PostMessageW(fTop, WM_APP + 7, 0, 0);
    ::PostMessageW(fTop, WM_APP + 7, 0, 0);
    ::PostQuitMessage(3);
    TWin32MessagePump pump;
    pump.ProcessMessages();
    EXPECT_EQ(sDispatched, 2);
    MSG msg;
    ASSERT_TRUE(::PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 3u);
}

// ---- The own task dialog, inspected and closed from a second thread ----

struct TSeenDialog {
    std::vector<std::pair<std::wstring, bool>> texts;  // text, visible
    std::wstring toggleAfterClick;
    bool detailsVisibleAfterClick = false;
    int iconCount = 0;
};

std::wstring TextOf(HWND w) {
    wchar_t text[512] = {};
    ::GetWindowTextW(w, text, 512);
    return text;
}

std::vector<HWND> Children(HWND parent) {
    std::vector<HWND> out;
    for (HWND c = ::GetWindow(parent, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT)) out.push_back(c);
    return out;
}

HWND ChildWithText(HWND dialog, const std::wstring& text) {
    for (HWND c : Children(dialog))
        if (TextOf(c) == text) return c;
    return nullptr;
}

// Waits for the dialog titled `caption`, records it, opens the details, then presses OK.
std::thread Inspector(const wchar_t* caption, TSeenDialog& seen, bool clickLink = false) {
    return std::thread([caption, &seen, clickLink] {
        HWND dialog = nullptr;
        for (int i = 0; i < 200 && !dialog; ++i) {
            // Visible once its WM_INITDIALOG has made every control.
            dialog = ::FindWindowW(nullptr, caption);
            if (dialog && !::IsWindowVisible(dialog)) dialog = nullptr;
            if (!dialog) ::Sleep(25);
        }
        if (!dialog) return;
        for (HWND c : Children(dialog)) {
            wchar_t cls[64] = {};
            ::GetClassNameW(c, cls, 64);
            if ((::GetWindowLongW(c, GWL_STYLE) & SS_TYPEMASK) == SS_ICON && _wcsicmp(cls, L"Static") == 0)
                ++seen.iconCount;
            seen.texts.emplace_back(TextOf(c), ::IsWindowVisible(c) != FALSE);
        }
        if (clickLink) {
            for (HWND c : Children(dialog)) {
                wchar_t cls[64] = {};
                ::GetClassNameW(c, cls, 64);
                if (_wcsicmp(cls, L"SysLink") != 0) continue;
                ::SendMessageW(c, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(3, 5));
                ::SendMessageW(c, WM_LBUTTONUP, 0, MAKELPARAM(3, 5));
                break;
            }
        }
        if (HWND toggle = ChildWithText(dialog, L"Show details")) {
            // WM_COMMAND as a click sends it: BM_CLICK is lost on an inactive window.
            ::SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(toggle), BN_CLICKED),
                           reinterpret_cast<LPARAM>(toggle));
            seen.toggleAfterClick = TextOf(toggle);
            for (HWND c : Children(dialog))
                if (TextOf(c) == L"The details" && ::IsWindowVisible(c)) seen.detailsVisibleAfterClick = true;
        }
        if (HWND ok = ChildWithText(dialog, L"OK")) {
            ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(ok));
        } else {
            ::PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
        }
    });
}

bool Shows(const TSeenDialog& seen, const std::wstring& text, bool visible) {
    for (const auto& [t, v] : seen.texts)
        if (t == text && v == visible) return true;
    return false;
}

TEST(OwnTaskDialog, HeadingTextCollapsedDetailsAndNoFooter) {
    TTaskDialogSettings s = TTaskDialogExHelper::MessageSettings(
        u"Error", u"Asus Xonar initialization failed!", u"The details", u"",
        ButtonSet(TCommonButton::cbOK), TTaskDialogIcon::tiError);
    TSeenDialog seen;
    std::thread inspector = Inspector(L"OrvTaskTest1", seen);
    const int result = RunOwnTaskDialog(s, u"OrvTaskTest1");
    inspector.join();
    EXPECT_EQ(result, IDOK);
    EXPECT_TRUE(Shows(seen, L"Error", true));
    EXPECT_TRUE(Shows(seen, L"Asus Xonar initialization failed!", true));
    EXPECT_TRUE(Shows(seen, L"The details", false));  // collapsed at start
    EXPECT_TRUE(Shows(seen, L"Show details", true));
    EXPECT_EQ(seen.toggleAfterClick, L"Hide details");
    EXPECT_TRUE(seen.detailsVisibleAfterClick);
    EXPECT_EQ(seen.iconCount, 1);  // the main icon only: no footer, no footer icon
}

TEST(OwnTaskDialog, FooterWithInformationIconAndLinksReachTheHandler) {
    TTaskDialogSettings s = TTaskDialogExHelper::MessageSettings(
        u"Heading", u"<a href=\"https://orvatone.example/x\">link</a> text", u"", u"The footer",
        ButtonSet(TCommonButton::cbOK) | ButtonSet(TCommonButton::cbCancel),
        TTaskDialogIcon::tiInformation);
    std::vector<UString> clicked;
    s.onHyperlinkClick = [&clicked](const UString& href) { clicked.push_back(href); };
    TSeenDialog seen;
    std::thread inspector = Inspector(L"OrvTaskTest2", seen, true);
    const int result = RunOwnTaskDialog(s, u"OrvTaskTest2");
    inspector.join();
    EXPECT_EQ(result, IDOK);
    EXPECT_TRUE(Shows(seen, L"The footer", true));
    EXPECT_TRUE(Shows(seen, L"Cancel", true));
    EXPECT_FALSE(Shows(seen, L"Show details", true));  // no details, no control
    EXPECT_EQ(seen.iconCount, 2);  // main icon and the footer's information icon
    EXPECT_EQ(clicked, (std::vector<UString>{u"https://orvatone.example/x"}));
}

// ---- The main window as a view of TfrmMain ----

// The servers as the main window sees them: the presets and the web remote's port, set by
// the test; nothing listens.
class TStubServers final : public IServers {
public:
    TPresetStore* presets = nullptr;
    TAutoPresets* autoPresets = nullptr;
    TCorrections* corrections = nullptr;
    std::uint16_t webPort = 0;

    void StartListener(std::uint16_t) override {}
    void LoadPresets(const UString&) override {}
    void StartWebRemote(const TWebRemoteSettings&) override {}
    void Stop() override {}
    TPresetStore* Presets() override { return presets; }
    std::uint16_t WebRemotePort() const override { return webPort; }
    TAutoPresets* AutoPresets() override { return autoPresets; }
    TCorrections* Corrections() override { return corrections; }
};

class MainWindowTest : public ::testing::Test {
protected:
    MainWindowTest()
        : fView(::GetModuleHandleW(nullptr)),
          fDoor([this] { fView.Wake(); }),
          fEq(TCardServices{fRegistry, fWindows, fSleeper, fPump, fDoor, [](std::uint32_t) {}}),
          fFrm(TPlatformServices{fRunTime, fEq, fView, fDoor, &fServers}) {}
    void SetUp() override {
        fView.Create(fFrm, fDoor);
        TTrackBar& tb = fFrm.tb30;
        auto original = tb.OnChange;
        tb.OnChange = [this, original](TTrackBar& sender) {
            ++fChanges;
            if (original) original(sender);
        };
    }
    void TearDown() override { fFrm.StopServer(); }
    HWND Slider(int band) { return ::GetDlgItem(fView.Handle(), IDC_TB_FIRST + band); }
    void UserMoves(int band, int position) {
        ::SendMessageW(Slider(band), TBM_SETPOS, TRUE, position);
        ::SendMessageW(fView.Handle(), WM_VSCROLL, MAKEWPARAM(TB_THUMBPOSITION, position),
                       reinterpret_cast<LPARAM>(Slider(band)));
    }

    TWin32RunTime fRunTime;
    TWin32Registry fRegistry;
    TWin32WindowManager fWindows;
    TWin32Sleeper fSleeper;
    TWin32MessagePump fPump;
    TWin32MainWindow fView;
    TEqDoor fDoor;
    TStubServers fServers;
    TCardEqualizer fEq;
    TfrmMain fFrm;
    int fChanges = 0;
};

TEST_F(MainWindowTest, TrackbarsFollowTheModelsAndUserMovesReachThem) {
    HWND main = fView.Handle();
    ASSERT_NE(main, nullptr);
    EXPECT_FALSE(::IsWindowVisible(main));  // hidden at start
    RECT client{};
    ::GetClientRect(main, &client);
    EXPECT_EQ(client.right, kMainClientWidth);
    EXPECT_EQ(client.bottom, kMainClientHeight);
    EXPECT_EQ(::SendMessageW(Slider(0), TBM_GETRANGEMIN, 0, 0), -5);
    EXPECT_EQ(::SendMessageW(Slider(0), TBM_GETRANGEMAX, 0, 0), 5);
    EXPECT_EQ(::SendMessageW(Slider(0), TBM_GETPAGESIZE, 0, 0), 2);

    fFrm.tb30.SetPosition(-3);
    EXPECT_EQ(::SendMessageW(Slider(0), TBM_GETPOS, 0, 0), -3);
    fFrm.tb16k.SetEnabled(false);
    EXPECT_FALSE(::IsWindowEnabled(Slider(9)));

    fChanges = 0;
    UserMoves(0, 4);
    EXPECT_EQ(fFrm.tb30.Position(), 4);
    UserMoves(0, 4);  // every notification fires, also without a change
    EXPECT_EQ(fChanges, 2);
}

TEST_F(MainWindowTest, UserMoveDuringARemoteCommandIsDroppedAndTheThumbPutBack) {
    fFrm.tb30.SetPosition(1);
    fChanges = 0;
    {
        TEqDoor::TBusy command(fDoor);  // a remote command runs further up the stack
        UserMoves(0, -5);
        EXPECT_EQ(fFrm.tb30.Position(), 1);
        EXPECT_EQ(::SendMessageW(Slider(0), TBM_GETPOS, 0, 0), 1);
    }
    EXPECT_EQ(fChanges, 0);
}

// Start-up shows its error through the main window's view; the task dialog has no title of
// its own, so its caption is the executable's base name.
TEST_F(MainWindowTest, StartUpErrorDialogIsCaptionedWithTheExecutablesBaseName) {
    const DWORD mainThread = ::GetCurrentThreadId();
    std::wstring caption;
    bool headingShown = false;
    std::thread watcher([&] {
        HWND dialog = nullptr;
        for (int i = 0; i < 400 && !dialog; ++i) {
            ::EnumThreadWindows(
                mainThread,
                [](HWND w, LPARAM found) -> BOOL {
                    wchar_t cls[16] = {};
                    ::GetClassNameW(w, cls, 16);
                    if (std::wstring(cls) != L"#32770" || !::IsWindowVisible(w)) return TRUE;
                    *reinterpret_cast<HWND*>(found) = w;
                    return FALSE;
                },
                reinterpret_cast<LPARAM>(&dialog));
            if (!dialog) ::Sleep(25);
        }
        if (!dialog) return;
        caption = TextOf(dialog);
        headingShown = ChildWithText(dialog, L"Asus Xonar initialization failed!") != nullptr;
        ::PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    });
    fView.ShowErrorMessage(u"Error", kInitFailedText, u"Could not find Asus Audio Center!", u"");
    watcher.join();
    EXPECT_EQ(caption, L"orvatone_win32_tests");
    EXPECT_EQ(caption, Wide(ProgramTitle()));
    EXPECT_TRUE(headingShown);  // the start-up error, not some other dialog
}

TEST_F(MainWindowTest, TrayDoubleClickShowsMinimiseHidesAndCloseWaitsForTheCommand) {
    HWND main = fView.Handle();
    ::SendMessageW(main, kTrayCallbackMessage, 0, WM_RBUTTONDBLCLK);
    EXPECT_TRUE(::IsWindowVisible(main));
    EXPECT_EQ(fFrm.State(), TMainWindowState::Shown);
    ::SendMessageW(main, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    EXPECT_FALSE(::IsWindowVisible(main));
    EXPECT_EQ(fFrm.State(), TMainWindowState::InTrayMinimised);

    {
        TEqDoor::TBusy command(fDoor);
        ::SendMessageW(main, WM_CLOSE, 0, 0);
        EXPECT_TRUE(::IsWindow(main));  // not inside the running command
    }
    // The command has ended: the queued close is posted and carried out.
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) break;
        ::DispatchMessageW(&msg);
    }
    EXPECT_FALSE(::IsWindow(main));
    EXPECT_TRUE(fDoor.Closed());
}

// The tray menu's items as "text|greyed|checked", sub-items indented under their item.
std::vector<std::wstring> MenuItems(HMENU menu, const std::wstring& indent = L"") {
    std::vector<std::wstring> items;
    for (int i = 0; i < ::GetMenuItemCount(menu); ++i) {
        wchar_t text[128] = {};
        ::GetMenuStringW(menu, i, text, 128, MF_BYPOSITION);
        const UINT state = ::GetMenuState(menu, i, MF_BYPOSITION);
        items.push_back(indent + text + ((state & MF_GRAYED) ? L"|greyed" : L"") + ((state & MF_CHECKED) ? L"|checked" : L""));
        if (HMENU sub = ::GetSubMenu(menu, i)) {
            for (auto& item : MenuItems(sub, indent + L"  ")) items.push_back(item);
        }
    }
    return items;
}

TEST_F(MainWindowTest, TrayMenuListsThePresetsOfTheWebRemoteAndAppliesOneAsAUserCommand) {
    using Items = std::vector<std::wstring>;
    EXPECT_EQ(MenuItems(fView.TrayMenu()),
              (Items{L"Show", L"Presets|greyed", L"Automatic presets|greyed", L"Hotkeys\u2026", L"Open web remote|greyed",
                     L"Pair a phone\u2026|greyed", L"Quit"}));

    const auto file = std::filesystem::temp_directory_path() / "orv-tray-presets.json";
    std::filesystem::remove(file);
    TPresetStore presets(file);
    ASSERT_EQ(presets.Save({"Rock & Roll", {1, 2, 3, 4, 5, -1, -2, -3, -4, -5}}), TPresetStore::TResult::Done);
    ASSERT_EQ(presets.Save({"Flat", {}}), TPresetStore::TResult::Done);
    // The web remote serves: its presets and its page are offered.
    fServers.presets = &presets;
    fServers.webPort = 52080;
    // A preset saved while the menu is closed shows the next time it opens.
    EXPECT_EQ(MenuItems(fView.TrayMenu()),
              (Items{L"Show", L"Presets", L"  Flat", L"  Rock && Roll", L"Automatic presets|greyed", L"Hotkeys\u2026",
                     L"Open web remote", L"Pair a phone\u2026", L"Quit"}));

    ::SendMessageW(fView.Handle(), WM_COMMAND, IDM_TRAY_PRESET_FIRST + 1, 0);
    TLevels shown{};
    for (std::size_t band = 0; band < kBandCount; ++band) shown[band] = fEq.Level(band);
    EXPECT_EQ(shown, (TLevels{1, 2, 3, 4, 5, -1, -2, -3, -4, -5}));
    {
        TEqDoor::TBusy command(fDoor);  // a remote command runs: the user's choice waits for it
        ::SendMessageW(fView.Handle(), WM_COMMAND, IDM_TRAY_PRESET_FIRST, 0);
        EXPECT_EQ(fEq.Level(0), 1);
    }
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
    EXPECT_EQ(fEq.Level(0), 0);
    EXPECT_EQ(fEq.Level(9), 0);

    fServers.presets = nullptr;
    std::filesystem::remove(file);
}

// Drains the main thread's queue: posted wake-ups and hotkeys are handled.
void Pump() {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
}

// Where the equalizer runs a headphone correction, the tray turns it on and off in one click:
// checked while on, grey while none is kept; the taste stays as it is (the card's played
// levels are the hotkeys' unit test's).
TEST_F(MainWindowTest, TrayMenuTurnsTheHeadphoneCorrectionOnAndOff) {
    using Items = std::vector<std::wstring>;
    const auto folder = std::filesystem::temp_directory_path() / "orv-tray-correction";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    TCorrections corrections(folder / kCorrectionsFileName, fDoor);
    corrections.Start(fEq.Capabilities().correction, false);
    fServers.corrections = &corrections;
    const Items none{L"Show", L"Presets|greyed", L"Automatic presets|greyed", L"Headphone correction|greyed|checked",
                     L"Hotkeys\u2026", L"Open web remote|greyed", L"Pair a phone\u2026|greyed", L"Quit"};
    EXPECT_EQ(MenuItems(fView.TrayMenu()), none);

    bool applied = false;
    corrections.Apply("Filter 1: ON PK Fc 1000 Hz Gain -6 dB Q 1.41\n", "Cans", std::nullopt,
                      [&applied](const TCorrections::TAnswer& answer) { applied = answer.result == TCorrections::TResult::Done; });
    fDoor.RunPending();
    Pump();
    ASSERT_TRUE(applied);
    EXPECT_TRUE(corrections.View().applied.applied);  // the card plays its fit
    Items on = none;
    on[3] = L"Headphone correction|checked";
    EXPECT_EQ(MenuItems(fView.TrayMenu()), on);

    ::SendMessageW(fView.Handle(), WM_COMMAND, IDM_TRAY_CORRECTION, 0);
    fDoor.RunPending();
    Pump();
    EXPECT_FALSE(corrections.View().on);
    EXPECT_FALSE(corrections.View().applied.applied);
    Items off = none;
    off[3] = L"Headphone correction";
    EXPECT_EQ(MenuItems(fView.TrayMenu()), off);

    ::SendMessageW(fView.Handle(), WM_COMMAND, IDM_TRAY_CORRECTION, 0);
    fDoor.RunPending();
    Pump();
    EXPECT_TRUE(corrections.View().on);
    EXPECT_TRUE(corrections.View().applied.applied);
    EXPECT_EQ(fEq.Level(5), 0);  // the taste never moved

    fServers.corrections = nullptr;
    std::filesystem::remove_all(folder);
}

TEST_F(MainWindowTest, HotkeysRegisterForTheWindowAPressWaitsForTheDoorAndTheTrayTipNamesThePreset) {
    const auto file = std::filesystem::temp_directory_path() / "orv-hotkey-presets.json";
    std::filesystem::remove(file);
    TPresetStore presets(file);
    ASSERT_EQ(presets.Save({"Flat", {}}), TPresetStore::TResult::Done);
    ASSERT_EQ(presets.Save({"Rock & Roll", {1, 2, 3, 4, 5, -1, -2, -3, -4, -5}}), TPresetStore::TResult::Done);
    fServers.presets = &presets;

    // Another program holds Ctrl+Alt+Shift+F12 (here: another window of this process, which
    // the system refuses the same way).
    HWND other = ::CreateWindowExW(0, L"STATIC", L"holder", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    TWin32Hotkeys holder;
    holder.SetWindow(other);
    const THotkey held{kHotkeyCtrl | kHotkeyAlt | kHotkeyShift, VK_F12};
    ASSERT_TRUE(holder.Register(1, held));

    TWin32Hotkeys hotkeys;
    hotkeys.SetWindow(fView.Handle());
    fFrm.Services().hotkeys = &hotkeys;
    fFrm.iniHotkeys.keys = {"Ctrl+Alt+Shift+F11", "", "Ctrl+Alt+Shift+F12"};
    fFrm.RegisterHotkeys(false);
    ASSERT_EQ(fFrm.Hotkeys().size(), 1u);
    EXPECT_EQ(fFrm.Hotkeys()[0].action, THotkeyAction::NextPreset);
    ASSERT_EQ(fFrm.HotkeyProblems().size(), 1u);
    EXPECT_EQ(fFrm.HotkeyProblems()[0],
              "Ctrl+Alt+Shift+F12 for \"Flat\" ([Hotkeys] Flat in the settings file) is held by another program");

    {
        TEqDoor::TBusy command(fDoor);  // a command runs: the press waits for it
        ::SendMessageW(fView.Handle(), WM_HOTKEY, 1, 0);
        EXPECT_EQ(fEq.Level(0), 0);
    }
    Pump();
    // The sliders showed Flat's curve: next is Rock & Roll.
    EXPECT_EQ(fEq.Level(0), 1);
    EXPECT_EQ(fEq.Level(9), -5);
    EXPECT_EQ(fView.TrayTip(), L"Belvista RemoteEQ\nPreset: Rock & Roll");
    EXPECT_EQ(fView.LastNotification(), L"");  // no balloon unless asked for
    fFrm.iniHotkeys.notify = true;
    ::SendMessageW(fView.Handle(), WM_HOTKEY, 1, 0);  // wraps
    Pump();
    EXPECT_EQ(fEq.Level(9), 0);
    EXPECT_EQ(fView.TrayTip(), L"Belvista RemoteEQ\nPreset: Flat");
    EXPECT_EQ(fView.LastNotification(), L"Flat\nSwitched by a hotkey");
    ::SendMessageW(fView.Handle(), WM_HOTKEY, 77, 0);  // no such id: nothing
    Pump();
    EXPECT_EQ(fView.TrayTip(), L"Belvista RemoteEQ\nPreset: Flat");

    fFrm.StopServer();  // releases the combinations
    fFrm.Services().hotkeys = nullptr;
    EXPECT_TRUE(hotkeys.Register(5, THotkey{kHotkeyCtrl | kHotkeyAlt | kHotkeyShift, VK_F11}));
    hotkeys.UnregisterAll();
    holder.UnregisterAll();
    ::DestroyWindow(other);
    fServers.presets = nullptr;
    std::filesystem::remove(file);
}

TEST_F(MainWindowTest, HotkeysDialogEditsTheCombinationsWithTheSystemsHotkeyControls) {
    THotkeysDialog dialog;
    dialog.actions = {THotkey{kHotkeyCtrl | kHotkeyAlt, VK_F9}, THotkey{}, THotkey{kHotkeyWin | kHotkeyCtrl, 'F'}};
    dialog.presets = {{"Games", THotkey{kHotkeyCtrl | kHotkeyAlt, '1'}}, {"Music", THotkey{}}};
    dialog.presetsAvailable = true;
    dialog.problems = {"Ctrl+Alt+F9 for \"Next preset\" is held by another program"};

    const DWORD mainThread = ::GetCurrentThreadId();
    std::wstring controlClass;
    WORD shownNext = 0, shownGames = 0;
    bool problemsShown = false;
    std::thread user([&] {
        HWND found = nullptr;
        for (int i = 0; i < 400 && !found; ++i) {
            ::EnumThreadWindows(
                mainThread,
                [](HWND w, LPARAM out) -> BOOL {
                    if (!::IsWindowVisible(w) || TextOf(w) != L"Hotkeys") return TRUE;
                    *reinterpret_cast<HWND*>(out) = w;
                    return FALSE;
                },
                reinterpret_cast<LPARAM>(&found));
            if (!found) ::Sleep(25);
        }
        if (!found) return;
        wchar_t cls[32] = {};
        ::GetClassNameW(::GetDlgItem(found, IDC_HOTKEYS_KEY_FIRST), cls, 32);
        controlClass = cls;
        shownNext = static_cast<WORD>(::SendDlgItemMessageW(found, IDC_HOTKEYS_KEY_FIRST, HKM_GETHOTKEY, 0, 0));
        shownGames = static_cast<WORD>(::SendDlgItemMessageW(found, IDC_HOTKEYS_PRESETKEY, HKM_GETHOTKEY, 0, 0));
        problemsShown = ::GetDlgItem(found, IDC_HOTKEYS_PROBLEMS) != nullptr;
        // The user: Previous preset gets Ctrl+Shift+P, Music (the second preset) Ctrl+Alt+M,
        // Games's key is cleared, notifications on.
        ::SendDlgItemMessageW(found, IDC_HOTKEYS_KEY_FIRST + 1, HKM_SETHOTKEY,
                              MAKEWORD('P', HOTKEYF_CONTROL | HOTKEYF_SHIFT), 0);
        ::SendDlgItemMessageW(found, IDC_HOTKEYS_PRESETKEY, HKM_SETHOTKEY, 0, 0);
        HWND list = ::GetDlgItem(found, IDC_HOTKEYS_PRESET);
        ::SendMessageW(list, CB_SETCURSEL, 1, 0);
        ::SendMessageW(found, WM_COMMAND, MAKEWPARAM(IDC_HOTKEYS_PRESET, CBN_SELCHANGE), reinterpret_cast<LPARAM>(list));
        ::SendDlgItemMessageW(found, IDC_HOTKEYS_PRESETKEY, HKM_SETHOTKEY, MAKEWORD('M', HOTKEYF_CONTROL | HOTKEYF_ALT), 0);
        ::SendDlgItemMessageW(found, IDC_HOTKEYS_NOTIFY, BM_SETCHECK, BST_CHECKED, 0);
        ::PostMessageW(found, WM_COMMAND, IDOK, 0);
    });
    const int result = fView.ShowHotkeysDialog(dialog);
    user.join();
    EXPECT_EQ(controlClass, L"msctls_hotkey32");
    EXPECT_EQ(shownNext, MAKEWORD(VK_F9, HOTKEYF_CONTROL | HOTKEYF_ALT));
    EXPECT_EQ(shownGames, MAKEWORD('1', HOTKEYF_CONTROL | HOTKEYF_ALT));
    EXPECT_TRUE(problemsShown);
    ASSERT_EQ(result, kModalResultOk);
    EXPECT_EQ(HotkeyText(dialog.actions[0]), "Ctrl+Alt+F9");
    EXPECT_EQ(HotkeyText(dialog.actions[1]), "Ctrl+Shift+P");
    EXPECT_EQ(HotkeyText(dialog.actions[2]), "Ctrl+Win+F");  // the control cannot show Win: kept as it was
    EXPECT_EQ(HotkeyText(dialog.presets[0].second), "");
    EXPECT_EQ(HotkeyText(dialog.presets[1].second), "Ctrl+Alt+M");
    EXPECT_TRUE(dialog.notify);
}

}  // namespace
