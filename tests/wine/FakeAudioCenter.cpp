// A stand-in for the Xonar Audio Center and its driver, for running OrvatoneServer.exe under
// Wine: it lays out the driver's registry keys, opens the window chain the program walks,
// and answers clicks on the ten band slider windows by rewriting "eqGain" before the click
// message returns. Every message the program sends is logged, one line each.
//
//   FakeAudioCenter.exe [--model d2x|d2|stx] [--title TEXT] [--gains g1,...,g10]
//       [--delay-ms N] [--log FILE] [--ready FILE] [--quit-event NAME] [--decoys]
//       [--registry-only] [--timeout-s N] [--step N] [--eqgain-size N] [--driver-dword]
//       [--click-delay-ms N]
//
// --click-delay-ms holds each click's release that long before answering it, so that a
// scenario can act in the middle of a drive (the program then waits in SendMessageW).
//
// It ends on WM_CLOSE to its main window, when the named event is set, or after the
// time-out (a safety net so that a failed scenario leaves nothing behind).
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

namespace {

constexpr const wchar_t* kClassKey =
    L"SYSTEM\\ControlSet001\\Control\\Class\\{4D36E96C-E325-11CE-BFC1-08002BE10318}";
constexpr int kBands = 10;
constexpr const wchar_t* kBandNames[kBands] = {L"30",   L"60",   L"120",  L"250",  L"500",
                                               L"1000", L"2000", L"4000", L"8000", L"16000"};

struct Options {
    std::wstring title = L"Xonar D2X Audio Center";
    int gains[kBands] = {};
    DWORD delayMs = 0;
    std::wstring logPath;
    std::wstring readyPath;
    std::wstring quitEvent;
    bool decoys = false;
    bool registryOnly = false;
    DWORD timeoutS = 300;
    int step = 4;
    int eqGainSize = 4 * kBands;  // bytes written at start; the driver's value has 40
    bool driverDword = false;     // the first device's "Driver" a REG_DWORD: a raised error
    DWORD clickDelayMs = 0;       // a slow panel: the release is answered this much later
};

Options gOptions;
std::wstring gSettingsKey;       // the card's Settings key, below HKLM
HWND gSliders[kBands] = {};
HWND gMain = nullptr;
FILE* gLog = nullptr;
bool gButtonDown[kBands] = {};

void Fail(const wchar_t* what, LONG code) {
    std::fwprintf(stderr, L"FakeAudioCenter: %ls failed (%ld)\n", what, code);
    std::exit(2);
}

void LogLine(const char* fmt, ...) {
    if (gLog == nullptr) return;
    va_list args;
    va_start(args, fmt);
    std::vfprintf(gLog, fmt, args);
    va_end(args);
    std::fputc('\n', gLog);
    std::fflush(gLog);
}

// The driver's byte order: g0 g1 hold the high 16 bits most significant first, g2 g3 the
// low 16 bits least significant first.
void EncodeGain(int value, BYTE* group) {
    const auto bits = static_cast<std::uint32_t>(value);
    group[0] = static_cast<BYTE>(bits >> 24);
    group[1] = static_cast<BYTE>(bits >> 16);
    group[2] = static_cast<BYTE>(bits);
    group[3] = static_cast<BYTE>(bits >> 8);
}

int DecodeGain(const BYTE* group) {
    if (group[3] == 255) return static_cast<int>(group[2]) - 256;
    const std::uint32_t bits = (std::uint32_t{group[0]} << 24) | (std::uint32_t{group[1]} << 16) |
                               (std::uint32_t{group[3]} << 8) | group[2];
    return static_cast<int>(bits);
}

HKEY CreateKey(const std::wstring& path) {
    HKEY key = nullptr;
    const LONG rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0,
                                    KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS) Fail(path.c_str(), rc);
    return key;
}

void SetString(HKEY key, const wchar_t* name, const std::wstring& text) {
    const LONG rc = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                   static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    if (rc != ERROR_SUCCESS) Fail(name, rc);
}

void WriteGains(const std::wstring& settingsKey, const int* gains) {
    BYTE data[4 * kBands];
    for (int b = 0; b < kBands; ++b) EncodeGain(gains[b], data + 4 * b);
    HKEY key = CreateKey(settingsKey);
    const LONG rc = RegSetValueExW(key, L"eqGain", 0, REG_BINARY, data, sizeof data);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) Fail(L"writing eqGain", rc);
}

bool ReadGains(int* gains) {
    BYTE data[4 * kBands];
    DWORD size = sizeof data;
    const LONG rc = RegGetValueW(HKEY_LOCAL_MACHINE, gSettingsKey.c_str(), L"eqGain",
                                 RRF_RT_REG_BINARY, nullptr, data, &size);
    if (rc != ERROR_SUCCESS || size != sizeof data) return false;
    for (int b = 0; b < kBands; ++b) gains[b] = DecodeGain(data + 4 * b);
    return true;
}

void AddDevice(const std::wstring& name, const wchar_t* driver, const int* gains) {
    const std::wstring path = std::wstring(kClassKey) + L"\\" + name;
    HKEY key = CreateKey(path);
    if (driver != nullptr) SetString(key, L"Driver", driver);
    SetString(key, L"DriverDesc", L"Orvatone test device " + name);
    RegCloseKey(key);
    if (gains != nullptr) WriteGains(path + L"\\Settings", gains);
}

// Starts from an empty class key each time, so one scenario's devices never leak into the
// next; the prefix is a private test one.
void LayOutRegistry() {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kClassKey);
    RegCloseKey(CreateKey(kClassKey));
    if (gOptions.driverDword) {
        // Made first and named to sort first, so the scan meets it before the card.
        const std::wstring path = std::wstring(kClassKey) + L"\\000-odd";
        HKEY key = CreateKey(path);
        const DWORD number = 1;
        RegSetValueExW(key, L"Driver", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
        RegCloseKey(key);
    }
    if (gOptions.decoys) {
        // Near misses that a sloppy match would take, each with gains that would show.
        const int decoyGains[kBands] = {-20, -20, -20, -20, -20, -20, -20, -20, -20, -20};
        AddDevice(L"0000", L"wdmaud.sys", decoyGains);
        AddDevice(L"0001", L"CMUDAXP.SYS", decoyGains);
        AddDevice(L"0002", L"cmudaxp.sys ", decoyGains);
        AddDevice(L"0003", nullptr, decoyGains);
        gSettingsKey = std::wstring(kClassKey) + L"\\0004\\Settings";
        AddDevice(L"0004", L"cmudaxp.sys", gOptions.gains);
        // A second card after the first one in enumeration order: never taken.
        AddDevice(L"0005", L"cmudaxp.sys", decoyGains);
    } else {
        gSettingsKey = std::wstring(kClassKey) + L"\\0000\\Settings";
        AddDevice(L"0000", L"cmudaxp.sys", gOptions.gains);
    }
    if (gOptions.eqGainSize != 4 * kBands) {
        BYTE data[64] = {};
        for (int b = 0; b < kBands; ++b) EncodeGain(gOptions.gains[b], data + 4 * b);
        HKEY key = CreateKey(gSettingsKey);
        RegSetValueExW(key, L"eqGain", 0, REG_BINARY, data, static_cast<DWORD>(gOptions.eqGainSize));
        RegCloseKey(key);
    }
}

int BandOf(HWND window) {
    for (int b = 0; b < kBands; ++b)
        if (gSliders[b] == window) return b;
    return -1;
}

// A press and release make one click; the release moves the band, before it returns, so
// the program's read-back right after the click sees the new gain.
void Click(int band, LPARAM lParam) {
    int gains[kBands];
    if (!ReadGains(gains)) {
        LogLine("error band=%ls eqGain unreadable", kBandNames[band]);
        return;
    }
    const int y = static_cast<short>(HIWORD(lParam));
    int gain = gains[band] + (y < 25 ? gOptions.step : -gOptions.step);
    if (gain > 20) gain = 20;
    if (gain < -20) gain = -20;
    gains[band] = gain;
    WriteGains(gSettingsKey, gains);
    LogLine("gain band=%ls value=%d", kBandNames[band], gain);
}

LRESULT CALLBACK SliderProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
    const int band = BandOf(window);
    // Messages from another thread or process are the program's; log every one of them.
    // Pointer moves from the X server are not the program's and would only add noise.
    if (band >= 0 && (InSendMessage() || (msg > WM_MOUSEMOVE && msg <= WM_MOUSELAST))) {
        LogLine("msg band=%ls msg=0x%04X wParam=%llu lParam=%lld", kBandNames[band], msg,
                static_cast<unsigned long long>(wParam), static_cast<long long>(lParam));
    }
    if (band >= 0) {
        if (msg == WM_LBUTTONDOWN) {
            gButtonDown[band] = true;
            return 0;
        }
        if (msg == WM_LBUTTONUP) {
            if (gButtonDown[band]) {
                if (gOptions.clickDelayMs > 0) Sleep(gOptions.clickDelayMs);
                Click(band, lParam);
            }
            gButtonDown[band] = false;
            return 0;
        }
    }
    return DefWindowProcW(window, msg, wParam, lParam);
}

LRESULT CALLBACK PanelProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (window == gMain) {
        if (msg == WM_CLOSE) {
            LogLine("close");
            DestroyWindow(window);
            return 0;
        }
        if (msg == WM_DESTROY) {
            PostQuitMessage(0);
            return 0;
        }
    }
    return DefWindowProcW(window, msg, wParam, lParam);
}

HWND Child(HWND parent, const wchar_t* title, bool slider = false, int x = 0, int y = 0,
           int w = 40, int h = 20) {
    HWND window = CreateWindowExW(0, slider ? L"OrvFakeXonarSlider" : L"OrvFakeXonarPanel", title,
                                  WS_CHILD | WS_VISIBLE | WS_BORDER, x, y, w, h, parent, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    if (window == nullptr) Fail(L"CreateWindowExW", static_cast<LONG>(GetLastError()));
    return window;
}

// The chain of Audio Center windows, each created after its elder siblings, so that
// GW_HWNDNEXT follows creation order.
void CreateWindows() {
    WNDCLASSW panel{};
    panel.lpfnWndProc = PanelProc;
    panel.hInstance = GetModuleHandleW(nullptr);
    panel.lpszClassName = L"OrvFakeXonarPanel";
    panel.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    panel.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    RegisterClassW(&panel);
    WNDCLASSW slider = panel;
    slider.lpfnWndProc = SliderProc;
    slider.lpszClassName = L"OrvFakeXonarSlider";
    RegisterClassW(&slider);

    gMain = CreateWindowExW(0, L"OrvFakeXonarPanel", gOptions.title.c_str(),
                            WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 640, 340, nullptr, nullptr,
                            GetModuleHandleW(nullptr), nullptr);
    if (gMain == nullptr) Fail(L"CreateWindowExW main", static_cast<LONG>(GetLastError()));

    // First child titled "VocalFx" too: a walk that searches from the first child instead
    // of after it lands here, and the chain below it leads nowhere.
    Child(gMain, L"VocalFx");
    Child(gMain, L"Spacer");
    HWND vocal = Child(gMain, L"VocalFx", false, 0, 30);
    (void)vocal;
    Child(gMain, L"h2", false, 0, 60);
    HWND h3 = Child(gMain, L"h3", false, 0, 90, 600, 240);
    Child(h3, L"Second child");
    HWND h4 = Child(h3, L"h4", false, 0, 30, 580, 200);
    Child(h4, L"Preset");
    Child(h4, L"UserDef", false, 0, 25);
    Child(h4, L"h6", false, 50, 25);
    Child(h4, L"h7", false, 100, 25);
    for (int b = 0; b < kBands; ++b)
        gSliders[b] = Child(h4, kBandNames[b], true, 10 + 55 * b, 50, 45, 120);
    Child(h4, L"Trailer", false, 0, 175);
    UpdateWindow(gMain);
}

// Walks the chain exactly as the program must, so that a broken fake shows up here and
// not as a puzzling failure of the program under test.
bool SelfCheck() {
    HWND w = GetWindow(gMain, GW_CHILD);
    if (w == nullptr) return false;
    w = FindWindowExW(gMain, w, nullptr, L"VocalFx");
    for (int i = 0; i < 2 && w != nullptr; ++i) w = GetWindow(w, GW_HWNDNEXT);
    if (w == nullptr) return false;
    w = GetWindow(w, GW_CHILD);
    if (w != nullptr) w = GetWindow(w, GW_HWNDNEXT);
    if (w == nullptr) return false;
    w = FindWindowExW(w, nullptr, nullptr, L"UserDef");
    for (int i = 0; i < 3 && w != nullptr; ++i) w = GetWindow(w, GW_HWNDNEXT);
    for (int b = 0; b < kBands; ++b) {
        if (w != gSliders[b]) return false;
        w = GetWindow(w, GW_HWNDNEXT);
    }
    return true;
}

void WriteFileText(const std::wstring& path, const char* text) {
    FILE* f = _wfopen(path.c_str(), L"wb");
    if (f == nullptr) return;
    std::fputs(text, f);
    std::fclose(f);
}

bool ParseGains(const wchar_t* text, int* gains) {
    for (int b = 0; b < kBands; ++b) {
        wchar_t* end = nullptr;
        gains[b] = static_cast<int>(std::wcstol(text, &end, 10));
        if (end == text) return false;
        text = end;
        if (b < kBands - 1) {
            if (*text != L',') return false;
            ++text;
        }
    }
    return *text == 0;
}

void ParseOptions(int argc, wchar_t** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::wstring arg = argv[i];
        auto value = [&]() -> const wchar_t* {
            if (i + 1 >= argc) {
                std::fwprintf(stderr, L"FakeAudioCenter: %ls needs a value\n", arg.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == L"--model") {
            const std::wstring model = value();
            if (model == L"d2x") gOptions.title = L"Xonar D2X Audio Center";
            else if (model == L"d2") gOptions.title = L"Xonar D2 Audio Center";
            else if (model == L"stx") gOptions.title = L"Xonar Essence STX Audio Center";
            else {
                std::fwprintf(stderr, L"FakeAudioCenter: unknown model %ls\n", model.c_str());
                std::exit(2);
            }
        } else if (arg == L"--title") {
            gOptions.title = value();
        } else if (arg == L"--gains") {
            if (!ParseGains(value(), gOptions.gains)) {
                std::fwprintf(stderr, L"FakeAudioCenter: --gains wants ten integers\n");
                std::exit(2);
            }
        } else if (arg == L"--delay-ms") {
            gOptions.delayMs = static_cast<DWORD>(std::wcstoul(value(), nullptr, 10));
        } else if (arg == L"--log") {
            gOptions.logPath = value();
        } else if (arg == L"--ready") {
            gOptions.readyPath = value();
        } else if (arg == L"--quit-event") {
            gOptions.quitEvent = value();
        } else if (arg == L"--decoys") {
            gOptions.decoys = true;
        } else if (arg == L"--registry-only") {
            gOptions.registryOnly = true;
        } else if (arg == L"--timeout-s") {
            gOptions.timeoutS = static_cast<DWORD>(std::wcstoul(value(), nullptr, 10));
        } else if (arg == L"--eqgain-size") {
            gOptions.eqGainSize = static_cast<int>(std::wcstol(value(), nullptr, 10));
            if (gOptions.eqGainSize < 0 || gOptions.eqGainSize > 64) {
                std::fwprintf(stderr, L"FakeAudioCenter: --eqgain-size wants 0 to 64\n");
                std::exit(2);
            }
        } else if (arg == L"--driver-dword") {
            gOptions.driverDword = true;
        } else if (arg == L"--click-delay-ms") {
            gOptions.clickDelayMs = static_cast<DWORD>(std::wcstoul(value(), nullptr, 10));
        } else if (arg == L"--step") {
            gOptions.step = static_cast<int>(std::wcstol(value(), nullptr, 10));
        } else {
            std::fwprintf(stderr, L"FakeAudioCenter: unknown option %ls\n", arg.c_str());
            std::exit(2);
        }
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    ParseOptions(argc, argv);
    if (!gOptions.logPath.empty()) gLog = _wfopen(gOptions.logPath.c_str(), L"ab");

    LayOutRegistry();
    LogLine("registry laid out");
    if (gOptions.registryOnly) {
        if (!gOptions.readyPath.empty()) WriteFileText(gOptions.readyPath, "registry\n");
        return 0;
    }

    HANDLE quit = nullptr;
    if (!gOptions.quitEvent.empty()) quit = CreateEventW(nullptr, TRUE, FALSE, gOptions.quitEvent.c_str());

    // The late start: the driver's values are there already, the windows come later.
    if (gOptions.delayMs > 0) Sleep(gOptions.delayMs);
    CreateWindows();
    if (!SelfCheck()) {
        LogLine("self-check failed: the window chain is not what the program walks");
        std::fwprintf(stderr, L"FakeAudioCenter: window chain self-check failed\n");
        return 3;
    }
    LogLine("windows up title=%ls", gOptions.title.c_str());
    if (!gOptions.readyPath.empty()) WriteFileText(gOptions.readyPath, "windows\n");

    const ULONGLONG deadline = GetTickCount64() + 1000ULL * gOptions.timeoutS;
    for (;;) {
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) {
            LogLine("timeout");
            break;
        }
        const DWORD wait = static_cast<DWORD>(deadline - now < 1000 ? deadline - now : 1000);
        const DWORD rc = MsgWaitForMultipleObjects(quit ? 1 : 0, quit ? &quit : nullptr, FALSE,
                                                   wait, QS_ALLINPUT);
        if (quit != nullptr && rc == WAIT_OBJECT_0) {
            LogLine("quit event");
            break;
        }
        MSG msg;
        bool ended = false;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                ended = true;
                break;
            }
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (ended) break;
    }
    if (gLog != nullptr) std::fclose(gLog);
    return 0;
}
