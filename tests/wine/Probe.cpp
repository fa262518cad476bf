// Drives a running OrvatoneServer.exe the way a user would, through window messages, and
// reads back what it shows. One command per run; the result goes to stdout, and the exit
// status says whether the command got what it looked for (0) or not (1); 2 is a usage error.
//
//   Probe.exe [--exe NAME] [--timeout-ms N] COMMAND [ARGS]
//
//   find                      wait for the program's main window; print its handle
//   caption                   print the slider group box's caption
//   positions                 print the ten slider positions (TBM_GETPOS), band order
//   enabled                   print 1/0 per slider: enabled or not
//   visible                   print 1 when the main window is visible, else 0
//   post MSG WPARAM LPARAM    post a message to the main window (numbers: decimal or 0x..)
//   command ID                post WM_COMMAND with a menu command id
//   tray MSG EVENT            post the tray callback MSG with EVENT (e.g. 0x203) in lParam
//   slider BAND POS           move slider BAND (0..9) to POS as the user would
//   close                     post WM_CLOSE to the main window
//   quit-wait                 post WM_CLOSE, wait for the process to end; print the ms taken
//   wait-exit                 wait for the process to end
//   dialogs                   print every other top-level window of the process and its texts
//   wait-dialog TEXT          wait for such a window showing TEXT; print it as `dialogs` does
//   press TEXT                click the button captioned TEXT in one of those windows
//   close-title TITLE         post WM_CLOSE to any top-level window titled TITLE
//   set-event NAME            set the named event NAME (ends the fake control panel)
//   fake-click BAND LPARAM    click band BAND (0..9) of a running Audio Center (checks the fake)
//   window TITLE SECONDS      show a top-level window titled TITLE for SECONDS (a program to
//                             bring to the front: run copies of Probe.exe under other names)
//   front TITLE               bring the window titled TITLE to the front (SetForegroundWindow,
//                             asked by its own process too); 0 when it is in front
//   keys COMBO...             press combinations such as Ctrl+Alt+F9 with SendInput, as a
//                             keyboard does: modifiers down, the key down and up, modifiers up;
//                             several in one call, so that they arrive back to back
//   hold-file PATH SECONDS    open PATH with no sharing and keep it open for SECONDS: prints
//                             "held" once it has it (1 when it cannot be opened)
//   hold-key COMBO SECONDS    register COMBO as this probe's own hotkey (RegisterHotKey on a
//                             hidden window) and keep it for SECONDS: prints "held" once it has
//                             it (1 when refused), then "pressed" on each WM_HOTKEY
//
// A COMBO is modifiers (Ctrl, Alt, Shift, Win) and one key (A-Z, 0-9, F1-F24), joined by "+".
#include <windows.h>
#include <commctrl.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

namespace {

std::wstring gExe = L"OrvatoneServer.exe";
DWORD gTimeoutMs = 10000;

std::string Utf8(const std::wstring& text) {
    if (text.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
    return out;
}

// Control texts may hold line breaks; keep one window per output line.
std::string OneLine(const std::wstring& text) {
    std::string out = Utf8(text);
    for (char& c : out)
        if (c == '\r' || c == '\n') c = '|';
    return out;
}

std::wstring ClassOf(HWND window) {
    wchar_t name[256] = {};
    GetClassNameW(window, name, 256);
    return name;
}

// WM_GETTEXT with a time-out: the program's UI thread may be busy (discovery sleeps).
std::wstring TextOf(HWND window) {
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 2000, &length))
        return {};
    std::wstring text(length + 1, L'\0');
    DWORD_PTR copied = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXT, length + 1, reinterpret_cast<LPARAM>(text.data()),
                             SMTO_ABORTIFHUNG, 2000, &copied))
        return {};
    text.resize(copied);
    return text;
}

DWORD FindProcessId() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    DWORD pid = 0;
    for (BOOL ok = Process32FirstW(snapshot, &entry); ok; ok = Process32NextW(snapshot, &entry)) {
        if (_wcsicmp(entry.szExeFile, gExe.c_str()) == 0) {
            pid = entry.th32ProcessID;
            break;
        }
    }
    CloseHandle(snapshot);
    return pid;
}

std::vector<HWND> TopLevelWindowsOf(DWORD pid) {
    struct Ctx {
        DWORD pid;
        std::vector<HWND> found;
    } ctx{pid, {}};
    EnumWindows(
        [](HWND window, LPARAM param) -> BOOL {
            auto* c = reinterpret_cast<Ctx*>(param);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            if (owner == c->pid) c->found.push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&ctx));
    return ctx.found;
}

std::vector<HWND> Descendants(HWND parent) {
    std::vector<HWND> found;
    EnumChildWindows(
        parent,
        [](HWND window, LPARAM param) -> BOOL {
            reinterpret_cast<std::vector<HWND>*>(param)->push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

// The ten band sliders, left to right on screen, which is band order.
std::vector<HWND> Sliders(HWND main) {
    std::vector<HWND> sliders;
    for (HWND w : Descendants(main))
        if (_wcsicmp(ClassOf(w).c_str(), TRACKBAR_CLASSW) == 0) sliders.push_back(w);
    std::sort(sliders.begin(), sliders.end(), [](HWND a, HWND b) {
        RECT ra{}, rb{};
        GetWindowRect(a, &ra);
        GetWindowRect(b, &rb);
        return ra.left < rb.left;
    });
    return sliders;
}

// The main window is the program's top-level window with the ten trackbars; its dialogs
// and message boxes carry the same caption, so the title alone does not tell.
HWND FindMainWindow(DWORD pid) {
    for (HWND w : TopLevelWindowsOf(pid))
        if (Sliders(w).size() == 10) return w;
    return nullptr;
}

struct Target {
    DWORD pid = 0;
    HWND main = nullptr;
};

bool WaitFor(Target& target) {
    const ULONGLONG deadline = GetTickCount64() + gTimeoutMs;
    for (;;) {
        target.pid = FindProcessId();
        if (target.pid != 0) target.main = FindMainWindow(target.pid);
        if (target.main != nullptr) return true;
        if (GetTickCount64() >= deadline) return false;
        Sleep(50);
    }
}

std::vector<HWND> OtherWindows(const Target& target) {
    std::vector<HWND> others;
    for (HWND w : TopLevelWindowsOf(target.pid))
        if (w != target.main && IsWindowVisible(w)) others.push_back(w);
    return others;
}

std::wstring StripAccel(std::wstring text) {
    text.erase(std::remove(text.begin(), text.end(), L'&'), text.end());
    return text;
}

void PrintWindow(HWND window) {
    wchar_t title[512] = {};
    GetWindowTextW(window, title, 512);
    std::printf("window %p class=%s title=%s\n", static_cast<void*>(window),
                OneLine(ClassOf(window)).c_str(), OneLine(title).c_str());
    for (HWND child : Descendants(window)) {
        const std::wstring text = TextOf(child);
        if (text.empty()) continue;
        // Check boxes show their state, disabled controls say so.
        const LONG style = GetWindowLongW(child, GWL_STYLE);
        const char* check = "";
        if (_wcsicmp(ClassOf(child).c_str(), L"Button") == 0 &&
            ((style & 0x0F) == BS_CHECKBOX || (style & 0x0F) == BS_AUTOCHECKBOX)) {
            DWORD_PTR state = 0;
            SendMessageTimeoutW(child, BM_GETCHECK, 0, 0, SMTO_ABORTIFHUNG, 2000, &state);
            check = state == BST_CHECKED ? "(checked)" : "(unchecked)";
        }
        std::printf("  text%s%s%s class=%s: %s\n", IsWindowVisible(child) ? "" : "(hidden)",
                    IsWindowEnabled(child) ? "" : "(disabled)", check,
                    OneLine(ClassOf(child)).c_str(), OneLine(text).c_str());
    }
}

bool WindowShows(HWND window, const std::wstring& needle) {
    wchar_t title[512] = {};
    GetWindowTextW(window, title, 512);
    if (std::wstring(title).find(needle) != std::wstring::npos) return true;
    for (HWND child : Descendants(window))
        if (TextOf(child).find(needle) != std::wstring::npos) return true;
    return false;
}

bool WaitProcessEnd(DWORD pid, DWORD timeoutMs) {
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr) return true;  // gone already
    const DWORD rc = WaitForSingleObject(process, timeoutMs);
    // A process caught while it ends may fail the wait rather than signal it: its exit code
    // says whether it is gone. Anything else is written down, so a failure says why.
    DWORD code = STILL_ACTIVE;
    const bool ended = rc == WAIT_OBJECT_0 || (GetExitCodeProcess(process, &code) && code != STILL_ACTIVE);
    if (!ended) {
        std::fprintf(stderr, "wait-exit: process %lu: wait answered %lu (error %lu), exit code %lu\n",
                     static_cast<unsigned long>(pid), static_cast<unsigned long>(rc),
                     static_cast<unsigned long>(GetLastError()), static_cast<unsigned long>(code));
    }
    CloseHandle(process);
    return ended;
}

unsigned long long Number(const char* text) {
    return std::strtoull(text, nullptr, 0);
}

constexpr UINT kComeToFront = WM_APP + 7;

// A combination's virtual keys: the modifiers' (VK_CONTROL …) and the key's, and the MOD_… bits.
struct Combo {
    std::vector<WORD> modifierKeys;
    UINT modifiers = 0;
    WORD key = 0;
};

bool ParseCombo(const std::string& text, Combo& combo) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t plus = text.find('+', start);
        std::string word = text.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
        for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (plus == std::string::npos) {
            if (word.size() == 1 && std::isalnum(static_cast<unsigned char>(word[0]))) {
                combo.key = static_cast<WORD>(word[0]);
            } else if (word.size() >= 2 && word[0] == 'F') {
                const int n = std::atoi(word.c_str() + 1);
                if (n < 1 || n > 24) return false;
                combo.key = static_cast<WORD>(VK_F1 + n - 1);
            } else {
                return false;
            }
            return true;
        }
        if (word == "CTRL") {
            combo.modifierKeys.push_back(VK_CONTROL);
            combo.modifiers |= MOD_CONTROL;
        } else if (word == "ALT") {
            combo.modifierKeys.push_back(VK_MENU);
            combo.modifiers |= MOD_ALT;
        } else if (word == "SHIFT") {
            combo.modifierKeys.push_back(VK_SHIFT);
            combo.modifiers |= MOD_SHIFT;
        } else if (word == "WIN") {
            combo.modifierKeys.push_back(VK_LWIN);
            combo.modifiers |= MOD_WIN;
        } else {
            return false;
        }
        start = plus + 1;
    }
}

INPUT KeyInput(WORD key, bool up) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = key;
    input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(key, MAPVK_VK_TO_VSC));
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    if (key == VK_LWIN) input.ki.dwFlags |= KEYEVENTF_EXTENDEDKEY;
    return input;
}

LRESULT CALLBACK FrontWindowProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == kComeToFront) {
        SetForegroundWindow(window);
        return 0;
    }
    if (msg == WM_CLOSE) {
        DestroyWindow(window);
        return 0;
    }
    if (msg == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, msg, wParam, lParam);
}

int Usage() {
    std::fprintf(stderr, "usage: Probe.exe [--exe NAME] [--timeout-ms N] COMMAND [ARGS]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int i = 1;
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--exe" && i + 1 < argc) {
            const std::string name = argv[++i];
            gExe.assign(name.begin(), name.end());
        } else if (arg == "--timeout-ms" && i + 1 < argc) {
            gTimeoutMs = static_cast<DWORD>(Number(argv[++i]));
        } else {
            break;
        }
    }
    if (i >= argc) return Usage();
    const std::string command = argv[i];
    const int nargs = argc - i - 1;
    char** args = argv + i + 1;

    // Commands that do not need the program.
    if (command == "desktop" && nargs == 0) {
        // Wine starts its desktop process with the first window a program makes; this makes one.
        HWND window = CreateWindowExW(0, L"STATIC", L"orv desktop check", 0, 0, 0, 1, 1, nullptr,
                                      nullptr, GetModuleHandleW(nullptr), nullptr);
        if (window == nullptr) {
            std::printf("no window: error %lu, desktop window %p\n", GetLastError(),
                        static_cast<void*>(GetDesktopWindow()));
            return 1;
        }
        DestroyWindow(window);
        return 0;
    }
    if (command == "close-title" && nargs == 1) {
        const std::string title = args[0];
        const std::wstring wide(title.begin(), title.end());
        HWND window = FindWindowW(nullptr, wide.c_str());
        if (window == nullptr) return 1;
        PostMessageW(window, WM_CLOSE, 0, 0);
        return 0;
    }
    if (command == "set-event" && nargs == 1) {
        const std::string name = args[0];
        const std::wstring wide(name.begin(), name.end());
        HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, wide.c_str());
        if (event == nullptr) return 1;
        SetEvent(event);
        CloseHandle(event);
        return 0;
    }
    if (command == "fake-click" && nargs == 2) {
        // The walk the program makes, cut short: the fake's own self-check covers the rest.
        HWND main = nullptr;
        for (const wchar_t* title : {L"Xonar D2X Audio Center", L"Xonar D2 Audio Center",
                                     L"Xonar Essence STX Audio Center"})
            if (main == nullptr) main = FindWindowW(nullptr, title);
        if (main == nullptr) return 1;
        HWND w = FindWindowExW(main, GetWindow(main, GW_CHILD), nullptr, L"VocalFx");
        for (int k = 0; k < 2 && w != nullptr; ++k) w = GetWindow(w, GW_HWNDNEXT);
        if (w != nullptr) w = GetWindow(w, GW_CHILD);
        if (w != nullptr) w = GetWindow(w, GW_HWNDNEXT);
        if (w != nullptr) w = FindWindowExW(w, nullptr, nullptr, L"UserDef");
        const auto band = static_cast<int>(Number(args[0]));
        for (int k = 0; k < 3 + band && w != nullptr; ++k) w = GetWindow(w, GW_HWNDNEXT);
        if (w == nullptr) return 1;
        const auto lParam = static_cast<LPARAM>(Number(args[1]));
        SendMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON, lParam);
        SendMessageW(w, WM_LBUTTONUP, MK_LBUTTON, lParam);
        return 0;
    }
    if (command == "window" && nargs == 2) {
        const std::string title = args[0];
        const std::wstring wide(title.begin(), title.end());
        WNDCLASSW wc{};
        wc.lpfnWndProc = &FrontWindowProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"OrvatoneProbeFront";
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
        RegisterClassW(&wc);
        HWND window = CreateWindowExW(0, wc.lpszClassName, wide.c_str(), WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                      40, 40, 320, 200, nullptr, nullptr, wc.hInstance, nullptr);
        if (window == nullptr) return 1;
        SetTimer(window, 1, static_cast<UINT>(Number(args[1]) * 1000), nullptr);
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            if (msg.message == WM_TIMER && msg.hwnd == window) {
                DestroyWindow(window);
                continue;
            }
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        return 0;
    }
    if (command == "front" && nargs == 1) {
        const std::string title = args[0];
        const std::wstring wide(title.begin(), title.end());
        const ULONGLONG deadline = GetTickCount64() + gTimeoutMs;
        HWND window = nullptr;
        while ((window = FindWindowW(L"OrvatoneProbeFront", wide.c_str())) == nullptr) {
            if (GetTickCount64() >= deadline) return 1;
            Sleep(50);
        }
        SetForegroundWindow(window);
        PostMessageW(window, kComeToFront, 0, 0);
        while (GetForegroundWindow() != window) {
            if (GetTickCount64() >= deadline) return 1;
            Sleep(20);
        }
        return 0;
    }
    if (command == "keys" && nargs >= 1) {
        std::vector<INPUT> inputs;
        for (int k = 0; k < nargs; ++k) {
            Combo combo;
            if (!ParseCombo(args[k], combo)) return Usage();
            for (WORD m : combo.modifierKeys) inputs.push_back(KeyInput(m, false));
            inputs.push_back(KeyInput(combo.key, false));
            inputs.push_back(KeyInput(combo.key, true));
            for (auto m = combo.modifierKeys.rbegin(); m != combo.modifierKeys.rend(); ++m)
                inputs.push_back(KeyInput(*m, true));
        }
        const UINT sent = SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
        return sent == inputs.size() ? 0 : 1;
    }
    if (command == "hold-file" && nargs == 2) {
        // A program that holds a file the way an editor or a backup tool may: no one else
        // can read, write, rename over or delete it meanwhile.
        const std::string path = args[0];
        const std::wstring wide(path.begin(), path.end());
        HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return 1;
        std::printf("held\n");
        std::fflush(stdout);
        Sleep(static_cast<DWORD>(Number(args[1]) * 1000));
        CloseHandle(file);
        return 0;
    }
    if (command == "hold-key" && nargs == 2) {
        Combo combo;
        if (!ParseCombo(args[0], combo)) return Usage();
        // Hidden and top-level, like the program's own main window at start.
        HWND window = CreateWindowExW(0, L"Static", L"Orvatone probe hotkey", WS_OVERLAPPED, 0, 0, 10, 10,
                                      nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        if (window == nullptr) return 1;
        if (!RegisterHotKey(window, 1, combo.modifiers | MOD_NOREPEAT, combo.key)) {
            std::printf("refused\n");
            std::fflush(stdout);
            return 1;
        }
        std::printf("held\n");
        std::fflush(stdout);
        SetTimer(window, 1, static_cast<UINT>(Number(args[1]) * 1000), nullptr);
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            if (msg.message == WM_TIMER && msg.hwnd == window) break;
            if (msg.message == WM_HOTKEY) {
                std::printf("pressed\n");
                std::fflush(stdout);
                continue;
            }
            DispatchMessageW(&msg);
        }
        UnregisterHotKey(window, 1);
        DestroyWindow(window);
        return 0;
    }
    if (command == "wait-exit") {
        const DWORD pid = FindProcessId();
        return pid == 0 || WaitProcessEnd(pid, gTimeoutMs) ? 0 : 1;
    }

    // Dialogs can be up before the main window has its sliders in any use; they only need
    // the process.
    if (command == "dialogs" || command == "wait-dialog" || command == "press") {
        const ULONGLONG deadline = GetTickCount64() + gTimeoutMs;
        const std::string needle8 = nargs >= 1 ? args[0] : "";
        const std::wstring needle(needle8.begin(), needle8.end());
        for (;;) {
            Target target;
            target.pid = FindProcessId();
            if (target.pid != 0) {
                target.main = FindMainWindow(target.pid);
                const auto others = OtherWindows(target);
                if (command == "dialogs") {
                    for (HWND w : others) PrintWindow(w);
                    return others.empty() ? 1 : 0;
                }
                for (HWND w : others) {
                    if (command == "wait-dialog" && WindowShows(w, needle)) {
                        PrintWindow(w);
                        return 0;
                    }
                    if (command == "press") {
                        for (HWND child : Descendants(w)) {
                            if (_wcsicmp(ClassOf(child).c_str(), L"Button") != 0) continue;
                            if (StripAccel(TextOf(child)) != StripAccel(needle)) continue;
                            PostMessageW(child, BM_CLICK, 0, 0);
                            return 0;
                        }
                    }
                }
            }
            if (GetTickCount64() >= deadline) return 1;
            Sleep(50);
        }
    }

    Target target;
    if (!WaitFor(target)) {
        std::fprintf(stderr, "Probe: no main window of %s\n", Utf8(gExe).c_str());
        return 1;
    }

    if (command == "find") {
        std::printf("main %p pid %lu\n", static_cast<void*>(target.main), target.pid);
        return 0;
    }
    if (command == "caption") {
        for (HWND w : Descendants(target.main)) {
            const LONG style = GetWindowLongW(w, GWL_STYLE);
            if (_wcsicmp(ClassOf(w).c_str(), L"Button") == 0 && (style & 0x0F) == BS_GROUPBOX) {
                std::printf("%s\n", OneLine(TextOf(w)).c_str());
                return 0;
            }
        }
        return 1;
    }
    if (command == "positions" || command == "enabled") {
        const auto sliders = Sliders(target.main);
        for (std::size_t b = 0; b < sliders.size(); ++b) {
            long value = 0;
            if (command == "positions") {
                DWORD_PTR pos = 0;
                SendMessageTimeoutW(sliders[b], TBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG, 5000, &pos);
                value = static_cast<long>(static_cast<LONG_PTR>(pos));
            } else {
                value = IsWindowEnabled(sliders[b]) ? 1 : 0;
            }
            std::printf(b + 1 < sliders.size() ? "%ld " : "%ld\n", value);
        }
        return 0;
    }
    if (command == "visible") {
        std::printf("%d\n", IsWindowVisible(target.main) ? 1 : 0);
        return 0;
    }
    if (command == "post" && nargs == 3) {
        return PostMessageW(target.main, static_cast<UINT>(Number(args[0])),
                            static_cast<WPARAM>(Number(args[1])),
                            static_cast<LPARAM>(Number(args[2])))
                   ? 0
                   : 1;
    }
    if (command == "command" && nargs == 1) {
        return PostMessageW(target.main, WM_COMMAND, MAKEWPARAM(Number(args[0]), 0), 0) ? 0 : 1;
    }
    if (command == "tray" && nargs == 2) {
        return PostMessageW(target.main, static_cast<UINT>(Number(args[0])), 0,
                            static_cast<LPARAM>(Number(args[1])))
                   ? 0
                   : 1;
    }
    if (command == "slider" && nargs == 2) {
        const auto sliders = Sliders(target.main);
        const auto band = static_cast<std::size_t>(Number(args[0]));
        if (band >= sliders.size()) return Usage();
        const int pos = std::atoi(args[1]);
        HWND slider = sliders[band];
        // What a thumb drag leaves behind: the control moved, then the scroll
        // notifications to its parent, as the control itself sends them.
        SendMessageTimeoutW(slider, TBM_SETPOS, TRUE, pos, SMTO_ABORTIFHUNG, 5000, nullptr);
        HWND parent = GetParent(slider);
        DWORD_PTR ignored = 0;
        SendMessageTimeoutW(parent, WM_VSCROLL, MAKEWPARAM(TB_THUMBPOSITION, pos & 0xFFFF),
                            reinterpret_cast<LPARAM>(slider), SMTO_ABORTIFHUNG, 30000, &ignored);
        SendMessageTimeoutW(parent, WM_VSCROLL, MAKEWPARAM(TB_ENDTRACK, 0),
                            reinterpret_cast<LPARAM>(slider), SMTO_ABORTIFHUNG, 30000, &ignored);
        return 0;
    }
    if (command == "close") {
        return PostMessageW(target.main, WM_CLOSE, 0, 0) ? 0 : 1;
    }
    if (command == "quit-wait") {
        HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, target.pid);
        const ULONGLONG start = GetTickCount64();
        PostMessageW(target.main, WM_CLOSE, 0, 0);
        // When the window goes tells the program's own shutdown from the process teardown.
        ULONGLONG windowGone = 0;
        bool ended = process == nullptr;
        while (!ended && GetTickCount64() - start < gTimeoutMs) {
            if (windowGone == 0 && !IsWindow(target.main)) windowGone = GetTickCount64() - start;
            ended = WaitForSingleObject(process, 5) == WAIT_OBJECT_0;
        }
        if (process != nullptr) CloseHandle(process);
        std::printf("%llu window-gone %llu\n", GetTickCount64() - start, windowGone);
        return ended ? 0 : 1;
    }
    return Usage();
}
