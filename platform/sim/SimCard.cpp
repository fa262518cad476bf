#include "platform/sim/SimCard.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>

#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace orv {

namespace {

constexpr const char16_t* kClassPath =
    u"SYSTEM\\ControlSet001\\Control\\Class\\{4D36E96C-E325-11CE-BFC1-08002BE10318}";
constexpr const char16_t* kCardDriver = u"cmudaxp.sys";
constexpr const char16_t* kEqGain = u"eqGain";
constexpr std::size_t kEqGainBytes = 40;
// The records kept for tests (messages, pauses) hold at most the latest this many: the
// Linux host runs on this card for months, and every click would otherwise add to them.
constexpr std::size_t kMaxRecords = std::size_t{1} << 12;

template <class T>
void KeepLatest(std::vector<T>& records) {
    if (records.size() >= 2 * kMaxRecords) {
        records.erase(records.begin(), records.end() - static_cast<std::ptrdiff_t>(kMaxRecords));
    }
}
// A slider window is 100 pixels high: a click above the middle raises, below it lowers.
constexpr int kSliderHalfHeight = 50;
constexpr int kWalkSteps = 19;

char16_t LowerAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? c + (u'a' - u'A') : c; }

UString Lower(std::u16string_view s) {
    UString out(s);
    for (auto& c : out) c = LowerAscii(c);
    return out;
}

bool EqualNoCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    }
    return true;
}

// Registry paths as Windows matches them: no leading or trailing "\", any letter case.
UString NormalizePath(std::u16string_view path) {
    while (!path.empty() && path.front() == u'\\') path.remove_prefix(1);
    while (!path.empty() && path.back() == u'\\') path.remove_suffix(1);
    return Lower(path);
}

bool IsStringOrDword(std::uint32_t type) {
    const auto t = static_cast<RegValueType>(type);
    return t == RegValueType::Sz || t == RegValueType::ExpandSz || t == RegValueType::Dword;
}

// The inverse of the bridge's group decoding: small negatives as (g & 0xFF, 0xFF),
// everything else with the bytes arranged g0, g1 high, g3 g2 low.
std::array<std::uint8_t, 4> EncodeGroup(std::int32_t g) {
    const auto u = static_cast<std::uint32_t>(g);
    if (g < 0 && g >= -256) return {0, 0, static_cast<std::uint8_t>(u & 0xFF), 0xFF};
    return {static_cast<std::uint8_t>((u >> 24) & 0xFF), static_cast<std::uint8_t>((u >> 16) & 0xFF),
            static_cast<std::uint8_t>(u & 0xFF), static_cast<std::uint8_t>((u >> 8) & 0xFF)};
}

std::int32_t DecodeGroup(const std::uint8_t* g) {
    if (g[3] == 0xFF) return static_cast<std::int32_t>(g[2]) - 256;
    const std::uint32_t u = (std::uint32_t{g[0]} << 24) | (std::uint32_t{g[1]} << 16) |
                            (std::uint32_t{g[3]} << 8) | std::uint32_t{g[2]};
    return static_cast<std::int32_t>(u);
}

std::vector<std::uint8_t> Utf16Bytes(const UString& text) {
    std::vector<std::uint8_t> out;
    for (char16_t c : text) {
        out.push_back(static_cast<std::uint8_t>(c & 0xFF));
        out.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    out.push_back(0);
    out.push_back(0);
    return out;
}

struct RegValue {
    UString name;
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;
};

struct RegNode {
    std::vector<UString> subkeys;  // display names, enumeration order
    std::vector<RegValue> values;
    bool openable = true;

    RegValue* Find(std::u16string_view name) {
        for (auto& v : values) {
            if (EqualNoCase(v.name, name)) return &v;
        }
        return nullptr;
    }
};

struct SimWindow {
    UString title;
    UString className;
    WindowHandle parent = 0;
    std::vector<WindowHandle> children;
    bool panel = false;  // part of an Audio Center (appears late, can be destroyed)
};

}  // namespace

struct TSimCard::Impl {
    mutable std::mutex mutex;

    std::map<UString, RegNode> keys;  // by normalized path
    UString settingsPath;             // normalized; empty when the card has none
    std::array<std::int32_t, kSimBandCount> gains{};
    std::int32_t step = 4, minGain = -20, maxGain = 20;
    bool dataReadFails = false;

    std::map<WindowHandle, SimWindow> windows;
    std::vector<WindowHandle> topLevel;
    std::vector<WindowHandle> mainWindows;
    std::vector<std::array<WindowHandle, kSimBandCount>> sliders;  // per Audio Center
    std::map<WindowHandle, std::size_t> sliderBand;
    std::array<bool, kSimBandCount> dead{};
    std::map<WindowHandle, std::intptr_t> pressedAt;  // button down, not yet released
    WindowHandle nextHandle = 0x10010;
    int appearAfter = 0;
    bool panelDestroyed = false;

    std::size_t classOpens = 0, keyOpens = 0, openNow = 0, eqReads = 0;
    std::vector<TSimMessage> messages;
    std::function<void(const TSimMessage&)> messageHook;

    // --- registry ---
    RegNode& EnsureKey(const UString& displayPath) {
        const UString norm = NormalizePath(displayPath);
        auto it = keys.find(norm);
        if (it != keys.end()) return it->second;
        const auto slash = displayPath.rfind(u'\\');
        if (slash != UString::npos) {
            RegNode& parent = EnsureKey(displayPath.substr(0, slash));
            parent.subkeys.push_back(displayPath.substr(slash + 1));
        }
        return keys[norm];
    }

    RegValue* EqGainValue() {
        if (settingsPath.empty()) return nullptr;
        auto it = keys.find(settingsPath);
        if (it == keys.end()) return nullptr;
        return it->second.Find(kEqGain);
    }

    // The driver rewrites the band's group, but only in a value of the shape it keeps.
    void WriteBand(std::size_t band) {
        RegValue* v = EqGainValue();
        if (!v || v->data.size() != kEqGainBytes || IsStringOrDword(v->type)) return;
        const auto g = EncodeGroup(gains[band]);
        std::copy(g.begin(), g.end(), v->data.begin() + static_cast<std::ptrdiff_t>(band * 4));
    }

    // --- windows ---
    bool PanelVisible() const {
        return !panelDestroyed && (appearAfter == 0 || classOpens > static_cast<std::size_t>(appearAfter));
    }
    bool Exists(WindowHandle h) const {
        auto it = windows.find(h);
        return it != windows.end() && (!it->second.panel || PanelVisible());
    }
    WindowHandle Add(WindowHandle parent, UString title, UString className, bool panel) {
        const WindowHandle h = nextHandle;
        nextHandle += 0x10;
        windows[h] = SimWindow{std::move(title), std::move(className), parent, {}, panel};
        if (parent) {
            windows[parent].children.push_back(h);
        } else {
            topLevel.push_back(h);
        }
        return h;
    }
    const std::vector<WindowHandle>* Siblings(WindowHandle h) const {
        auto it = windows.find(h);
        if (it == windows.end()) return nullptr;
        if (it->second.parent == 0) return &topLevel;
        return &windows.at(it->second.parent).children;
    }

    void BuildAudioCenter(const UString& title, int missing) {
        const WindowHandle main = Add(0, title, u"TXonarAudioCenter", true);
        mainWindows.push_back(main);
        std::array<WindowHandle, kSimBandCount> bands{};

        // A sibling list of the walk, cut off at the window of the missing step.
        auto chain = [&](WindowHandle parent, std::vector<std::pair<int, UString>> items) {
            std::vector<WindowHandle> made;
            for (auto& [stepNo, name] : items) {
                if (stepNo != 0 && stepNo == missing) break;
                made.push_back(Add(parent, name, u"TPanel", true));
            }
            return made;
        };

        if (missing == 1) return;  // no child windows at all
        // The first child is titled "VocalFx" too: the walk must search after it.
        const auto top = chain(main, {{0, u"VocalFx"},
                                      {0, u"Mixer"},
                                      {0, missing == 2 ? u"Effects" : u"VocalFx"},
                                      {3, u"Tabs"},
                                      {4, u"Pages"},
                                      {0, u"Status"}});
        if (missing >= 2 && missing <= 4) return;
        const WindowHandle h3 = top[4];
        const auto second = chain(h3, {{5, u"Header"}, {6, u"Equalizer"}});
        if (missing == 5 || missing == 6) return;
        const WindowHandle h4 = second[1];
        const auto eq = chain(h4, {{0, u"Preset"},
                                   {7, u"UserDef"},
                                   {8, u"Scale"},
                                   {9, u"Labels"},
                                   {10, u""}, {11, u""}, {12, u""}, {13, u""}, {14, u""},
                                   {15, u""}, {16, u""}, {17, u""}, {18, u""}, {19, u""},
                                   {0, u"Reset"}});
        for (std::size_t b = 0; b < kSimBandCount && 4 + b < eq.size(); ++b) {
            // The walk never reaches the trailing "Reset" when a slider is missing.
            if (missing != 0 && static_cast<int>(10 + b) >= missing) break;
            bands[b] = eq[4 + b];
            windows[bands[b]].className = u"TEqSlider";
            sliderBand[bands[b]] = b;
        }
        sliders.push_back(bands);
    }

    TSimMessage Send(WindowHandle h, std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam,
                     bool& isSlider) {
        TSimMessage m{h, 0, msg, wParam, lParam, false};
        auto sb = sliderBand.find(h);
        isSlider = sb != sliderBand.end();
        if (!isSlider) return m;
        m.band = sb->second;
        m.delivered = Exists(h) && !dead[m.band];
        if (m.delivered) {
            if (msg == kWmLButtonDown) {
                pressedAt[h] = lParam;
            } else if (msg == kWmLButtonUp) {
                auto p = pressedAt.find(h);
                if (p != pressedAt.end()) {
                    const bool samePoint = p->second == lParam;
                    pressedAt.erase(p);
                    if (samePoint) Click(m.band, lParam);
                }
            }
        }
        messages.push_back(m);
        KeepLatest(messages);
        return m;
    }

    void Click(std::size_t band, std::intptr_t lParam) {
        const auto y = static_cast<std::int16_t>((static_cast<std::uintptr_t>(lParam) >> 16) & 0xFFFF);
        std::int32_t& g = gains[band];
        if (y < kSliderHalfHeight) {
            if (g < maxGain) g = std::min(g + step, maxGain);
        } else {
            if (g > minGain) g = std::max(g - step, minGain);
        }
        WriteBand(band);
    }
};

namespace {

class SimKey : public IRegistryKey {
public:
    SimKey(TSimCard::Impl& impl, UString path) : fImpl(impl), fPath(std::move(path)) {}
    ~SimKey() override {
        std::lock_guard lock(fImpl.mutex);
        --fImpl.openNow;
    }

    std::vector<UString> EnumKeyNames() override {
        std::lock_guard lock(fImpl.mutex);
        auto it = fImpl.keys.find(fPath);
        if (it == fImpl.keys.end()) return {};
        return it->second.subkeys;
    }

    std::optional<RegValueInfo> QueryValueInfo(const UString& name) override {
        std::lock_guard lock(fImpl.mutex);
        if (IsEqGain(name)) ++fImpl.eqReads;
        auto it = fImpl.keys.find(fPath);
        if (it == fImpl.keys.end()) return std::nullopt;
        const RegValue* v = it->second.Find(name);
        if (!v) return std::nullopt;
        return RegValueInfo{v->type, static_cast<std::uint32_t>(v->data.size())};
    }

    std::optional<std::vector<std::uint8_t>> QueryValueData(const UString& name) override {
        std::lock_guard lock(fImpl.mutex);
        if (IsEqGain(name) && fImpl.dataReadFails) return std::nullopt;
        auto it = fImpl.keys.find(fPath);
        if (it == fImpl.keys.end()) return std::nullopt;
        const RegValue* v = it->second.Find(name);
        if (!v) return std::nullopt;
        return v->data;
    }

private:
    bool IsEqGain(const UString& name) const {
        return fPath == fImpl.settingsPath && EqualNoCase(name, kEqGain);
    }

    TSimCard::Impl& fImpl;
    UString fPath;
};

}  // namespace

TSimCard::TSimCard(TSimCardConfig config) : fConfig(std::move(config)), fImpl(std::make_unique<Impl>()) {
    const auto& c = fConfig;
    if (c.step <= 0) throw std::invalid_argument("sim card: step must be greater than 0");
    if (c.minGain < -256 || c.maxGain > 32767 || c.minGain > c.maxGain) {
        throw std::invalid_argument("sim card: the range must lie within -256 … 32767, min <= max");
    }
    if (c.missingWalkStep < 0 || c.missingWalkStep > kWalkSteps) {
        throw std::invalid_argument("sim card: missing_step must be 0 … 19");
    }
    if (c.appearAfter < 0) throw std::invalid_argument("sim card: appear_after must be >= 0");
    for (auto g : c.gains) {
        if (g < -256 || g > 32767) throw std::invalid_argument("sim card: a gain lies outside -256 … 32767");
    }

    Impl& im = *fImpl;
    im.step = c.step;
    im.minGain = c.minGain;
    im.maxGain = c.maxGain;
    im.gains = c.gains;
    im.appearAfter = c.appearAfter;

    // Registry: the parents of the class key always exist; the class key may not.
    im.EnsureKey(u"SYSTEM\\ControlSet001\\Control\\Class");
    im.EnsureKey(u"SYSTEM\\CurrentControlSet");
    if (c.classKeyPresent) {
        const UString classPath = kClassPath;
        im.EnsureKey(classPath);
        UString card = c.cardSubkey;
        for (const auto& d : c.devices) {
            RegNode& node = im.EnsureKey(classPath + u"\\" + d.name);
            node.openable = d.openable;
            if (d.driver) {
                const auto type = static_cast<std::uint32_t>(d.driverType);
                std::vector<std::uint8_t> data;
                if (d.driverType == RegValueType::Dword) {
                    data = {1, 0, 0, 0};
                } else {
                    data = Utf16Bytes(*d.driver);
                }
                node.values.push_back(RegValue{u"Driver", type, std::move(data)});
                if (card.empty() && d.openable && *d.driver == kCardDriver && (d.driverType == RegValueType::Sz ||
                                                                  d.driverType == RegValueType::ExpandSz)) {
                    card = d.name;
                }
            }
            // Every device key has a few other values, as the real ones do.
            node.values.push_back(RegValue{u"DriverDesc", static_cast<std::uint32_t>(RegValueType::Sz),
                                           Utf16Bytes(u"Audio device " + d.name)});
        }
        if (!card.empty() && c.settingsPresent) {
            const UString settings = classPath + u"\\" + card + u"\\Settings";
            RegNode& node = im.EnsureKey(settings);
            im.settingsPath = NormalizePath(settings);
            node.values.push_back(RegValue{u"Volume", static_cast<std::uint32_t>(RegValueType::Dword), {0, 0, 0, 0}});
            if (c.eqGainPresent) {
                std::vector<std::uint8_t> data;
                if (c.rawEqGain) {
                    data = *c.rawEqGain;
                    if (data.size() == kEqGainBytes) {
                        for (std::size_t b = 0; b < kSimBandCount; ++b) im.gains[b] = DecodeGroup(&data[b * 4]);
                    }
                } else {
                    for (auto g : c.gains) {
                        const auto grp = EncodeGroup(g);
                        data.insert(data.end(), grp.begin(), grp.end());
                    }
                }
                node.values.push_back(RegValue{kEqGain, static_cast<std::uint32_t>(c.eqGainType), std::move(data)});
            }
        } else if (!card.empty()) {
            im.settingsPath = NormalizePath(classPath + u"\\" + card + u"\\Settings");
        }
    }

    // Windows: a desktop shell window, then the Audio Centers, then another program.
    im.Add(0, u"Program Manager", u"Progman", false);
    for (const auto& title : c.titles) im.BuildAudioCenter(title, c.missingWalkStep);
    im.Add(0, u"Default IME", u"IME", false);
}

TSimCard::~TSimCard() = default;

std::unique_ptr<IRegistryKey> TSimCard::OpenKeyReadOnly(const UString& path) {
    std::lock_guard lock(fImpl->mutex);
    const UString norm = NormalizePath(path);
    ++fImpl->keyOpens;
    if (norm == NormalizePath(kClassPath)) ++fImpl->classOpens;
    auto it = fImpl->keys.find(norm);
    if (it == fImpl->keys.end() || !it->second.openable) return nullptr;
    ++fImpl->openNow;
    return std::make_unique<SimKey>(*fImpl, norm);
}

WindowHandle TSimCard::FindWindowExW(WindowHandle parent, WindowHandle childAfter, const char16_t* className,
                                     const char16_t* title) {
    std::lock_guard lock(fImpl->mutex);
    Impl& im = *fImpl;
    const std::vector<WindowHandle>* list = &im.topLevel;
    if (parent != 0) {
        if (!im.Exists(parent)) return 0;
        list = &im.windows.at(parent).children;
    }
    auto it = list->begin();
    if (childAfter != 0) {
        it = std::find(list->begin(), list->end(), childAfter);
        if (it == list->end()) return 0;
        ++it;
    }
    for (; it != list->end(); ++it) {
        if (!im.Exists(*it)) continue;
        const SimWindow& w = im.windows.at(*it);
        if (className && !EqualNoCase(w.className, className)) continue;
        if (title && !EqualNoCase(w.title, title)) continue;
        return *it;
    }
    return 0;
}

WindowHandle TSimCard::GetWindow(WindowHandle window, GetWindowCmd cmd) {
    std::lock_guard lock(fImpl->mutex);
    Impl& im = *fImpl;
    if (!im.Exists(window)) return 0;
    if (cmd == GetWindowCmd::Child) {
        for (WindowHandle h : im.windows.at(window).children) {
            if (im.Exists(h)) return h;
        }
        return 0;
    }
    if (cmd == GetWindowCmd::HwndNext) {
        const auto* siblings = im.Siblings(window);
        auto it = std::find(siblings->begin(), siblings->end(), window);
        for (++it; it != siblings->end(); ++it) {
            if (im.Exists(*it)) return *it;
        }
    }
    return 0;
}

std::intptr_t TSimCard::SendMessageW(WindowHandle window, std::uint32_t msg, std::uintptr_t wParam,
                                     std::intptr_t lParam) {
    TSimMessage m;
    bool isSlider = false;
    std::function<void(const TSimMessage&)> hook;
    {
        std::lock_guard lock(fImpl->mutex);
        m = fImpl->Send(window, msg, wParam, lParam, isSlider);
        hook = fImpl->messageHook;
    }
    if (isSlider && hook) hook(m);
    return 0;
}

std::array<std::int32_t, kSimBandCount> TSimCard::Gains() const {
    std::lock_guard lock(fImpl->mutex);
    return fImpl->gains;
}

std::int32_t TSimCard::BandGain(std::size_t band) const {
    std::lock_guard lock(fImpl->mutex);
    return fImpl->gains.at(band);
}

void TSimCard::SetBandGain(std::size_t band, std::int32_t gain) {
    std::lock_guard lock(fImpl->mutex);
    fImpl->gains.at(band) = gain;
    fImpl->WriteBand(band);
}

std::optional<std::vector<std::uint8_t>> TSimCard::EqGainBytes() const {
    std::lock_guard lock(fImpl->mutex);
    const RegValue* v = fImpl->EqGainValue();
    if (!v) return std::nullopt;
    return v->data;
}

WindowHandle TSimCard::MainWindow() const {
    std::lock_guard lock(fImpl->mutex);
    if (fImpl->mainWindows.empty() || !fImpl->Exists(fImpl->mainWindows[0])) return 0;
    return fImpl->mainWindows[0];
}

WindowHandle TSimCard::SliderWindow(std::size_t band) const {
    std::lock_guard lock(fImpl->mutex);
    if (fImpl->sliders.empty()) return 0;
    const WindowHandle h = fImpl->sliders[0].at(band);
    return fImpl->Exists(h) ? h : 0;
}

bool TSimCard::AudioCenterVisible() const {
    std::lock_guard lock(fImpl->mutex);
    return !fImpl->mainWindows.empty() && fImpl->PanelVisible();
}

void TSimCard::SetSliderDead(std::size_t band, bool dead) {
    std::lock_guard lock(fImpl->mutex);
    fImpl->dead.at(band) = dead;
}

void TSimCard::RemoveEqGain() {
    std::lock_guard lock(fImpl->mutex);
    auto it = fImpl->keys.find(fImpl->settingsPath);
    if (it == fImpl->keys.end()) return;
    auto& values = it->second.values;
    values.erase(std::remove_if(values.begin(), values.end(),
                                [](const RegValue& v) { return EqualNoCase(v.name, kEqGain); }),
                 values.end());
}

void TSimCard::SetEqGainDword() { SetEqGainRaw({0, 0, 0, 0}, RegValueType::Dword); }

void TSimCard::SetEqGainRaw(std::vector<std::uint8_t> bytes, RegValueType type) {
    std::lock_guard lock(fImpl->mutex);
    auto it = fImpl->keys.find(fImpl->settingsPath);
    if (it == fImpl->keys.end()) return;
    if (RegValue* v = it->second.Find(kEqGain)) {
        v->type = static_cast<std::uint32_t>(type);
        v->data = std::move(bytes);
    } else {
        it->second.values.push_back(RegValue{kEqGain, static_cast<std::uint32_t>(type), std::move(bytes)});
    }
}

void TSimCard::RemoveSettingsKey() {
    std::lock_guard lock(fImpl->mutex);
    Impl& im = *fImpl;
    if (im.keys.erase(im.settingsPath) == 0) return;
    const auto slash = im.settingsPath.rfind(u'\\');
    auto parent = im.keys.find(im.settingsPath.substr(0, slash));
    if (parent == im.keys.end()) return;
    auto& subs = parent->second.subkeys;
    subs.erase(std::remove_if(subs.begin(), subs.end(), [](const UString& s) { return EqualNoCase(s, u"Settings"); }),
               subs.end());
}

void TSimCard::SetDataReadFails(bool fails) {
    std::lock_guard lock(fImpl->mutex);
    fImpl->dataReadFails = fails;
}

void TSimCard::DestroyAudioCenter() {
    std::lock_guard lock(fImpl->mutex);
    fImpl->panelDestroyed = true;
    fImpl->pressedAt.clear();
}

std::vector<TSimMessage> TSimCard::Messages() const {
    std::lock_guard lock(fImpl->mutex);
    return fImpl->messages;
}

void TSimCard::ClearMessages() {
    std::lock_guard lock(fImpl->mutex);
    fImpl->messages.clear();
}

std::size_t TSimCard::EqGainReadCount() const {
    std::lock_guard lock(fImpl->mutex);
    return fImpl->eqReads;
}

std::size_t TSimCard::ClassKeyOpenCount() const {
    std::lock_guard lock(fImpl->mutex);
    return fImpl->classOpens;
}

std::size_t TSimCard::KeyOpenCount() const {
    std::lock_guard lock(fImpl->mutex);
    return fImpl->keyOpens;
}

std::size_t TSimCard::OpenKeysNow() const {
    std::lock_guard lock(fImpl->mutex);
    return fImpl->openNow;
}

void TSimCard::SetMessageHook(std::function<void(const TSimMessage&)> hook) {
    std::lock_guard lock(fImpl->mutex);
    fImpl->messageHook = std::move(hook);
}

// ---- TSimSleeper ----

void TSimSleeper::Sleep(std::uint32_t milliseconds) {
    std::function<void(std::uint32_t)> hook;
    {
        std::lock_guard lock(fMutex);
        fPauses.push_back(milliseconds);
        KeepLatest(fPauses);
        fTotal += milliseconds;
        hook = fHook;
    }
    if (hook) hook(milliseconds);
    if (fMode == Mode::Real) {
#ifdef __linux__
        // The default 50 us timer slack would add to every 5 ms pause of a drive.
        thread_local const bool preciseTimers = prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0;
        (void)preciseTimers;
#endif
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
}

std::vector<std::uint32_t> TSimSleeper::Pauses() const {
    std::lock_guard lock(fMutex);
    return fPauses;
}

std::uint64_t TSimSleeper::TotalMilliseconds() const {
    std::lock_guard lock(fMutex);
    return fTotal;
}

void TSimSleeper::Clear() {
    std::lock_guard lock(fMutex);
    fPauses.clear();
    fTotal = 0;
}

void TSimSleeper::SetHook(std::function<void(std::uint32_t)> hook) {
    std::lock_guard lock(fMutex);
    fHook = std::move(hook);
}

// ---- TSimMessagePump ----

void TSimMessagePump::Post(std::function<void()> event) {
    std::lock_guard lock(fMutex);
    fQueue.push_back(std::move(event));
}

void TSimMessagePump::ProcessMessages() {
    {
        std::lock_guard lock(fMutex);
        ++fCalls;
    }
    for (;;) {
        std::function<void()> event;
        {
            std::lock_guard lock(fMutex);
            if (fQueue.empty()) return;
            event = std::move(fQueue.front());
            fQueue.pop_front();
        }
        event();  // may post more, or pump again itself (a nested drive)
    }
}

std::size_t TSimMessagePump::CallCount() const {
    std::lock_guard lock(fMutex);
    return fCalls;
}

std::size_t TSimMessagePump::Pending() const {
    std::lock_guard lock(fMutex);
    return fQueue.size();
}

// ---- text form ----

namespace {

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

std::vector<std::string_view> Split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const auto pos = s.find(sep, start);
        parts.push_back(Trim(s.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start)));
        if (pos == std::string_view::npos) return parts;
        start = pos + 1;
    }
}

[[noreturn]] void Bad(std::string_view key, std::string_view value, std::string_view why) {
    throw std::invalid_argument("sim card config: bad value '" + std::string(value) + "' for '" +
                                std::string(key) + "': " + std::string(why));
}

std::int32_t ParseInt(std::string_view key, std::string_view value) {
    std::int32_t n = 0;
    const char* end = value.data() + value.size();
    const char* first = value.data();
    if (first != end && *first == '+') ++first;
    const auto [p, ec] = std::from_chars(first, end, n);
    if (value.empty() || ec != std::errc() || p != end) Bad(key, value, "expected an integer");
    return n;
}

bool ParseFlag(std::string_view key, std::string_view value) {
    if (value == "1") return true;
    if (value == "0") return false;
    Bad(key, value, "expected 0 or 1");
}

RegValueType ParseType(std::string_view key, std::string_view value) {
    static const std::pair<std::string_view, RegValueType> names[] = {
        {"none", RegValueType::None},          {"sz", RegValueType::Sz},
        {"expand_sz", RegValueType::ExpandSz}, {"binary", RegValueType::Binary},
        {"dword", RegValueType::Dword},        {"multi_sz", RegValueType::MultiSz},
        {"qword", RegValueType::Qword}};
    for (const auto& [name, type] : names) {
        if (value == name) return type;
    }
    const auto n = ParseInt(key, value);
    if (n < 0) Bad(key, value, "a type number cannot be negative");
    return static_cast<RegValueType>(n);
}

std::vector<std::uint8_t> ParseHex(std::string_view key, std::string_view value) {
    std::string digits;
    for (char ch : value) {
        if (ch == ' ') continue;
        if (!std::isxdigit(static_cast<unsigned char>(ch))) Bad(key, value, "expected hexadecimal bytes");
        digits += ch;
    }
    if (digits.size() % 2 != 0) Bad(key, value, "odd number of hexadecimal digits");
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

}  // namespace

TSimCardConfig ParseSimCardConfig(std::string_view text) {
    TSimCardConfig config;
    for (std::string_view pair : Split(text, ';')) {
        if (pair.empty()) continue;
        const auto eq = pair.find('=');
        if (eq == std::string_view::npos) {
            throw std::invalid_argument("sim card config: expected key=value, got '" + std::string(pair) + "'");
        }
        const std::string_view key = Trim(pair.substr(0, eq));
        const std::string_view value = Trim(pair.substr(eq + 1));

        if (key == "model") {
            config.titles.clear();
            if (value == "none") continue;
            for (auto m : Split(value, '+')) {
                if (m == "D2X") {
                    config.titles.push_back(kSimTitleD2X);
                } else if (m == "D2") {
                    config.titles.push_back(kSimTitleD2);
                } else if (m == "STX") {
                    config.titles.push_back(kSimTitleSTX);
                } else {
                    Bad(key, value, "expected D2X, D2, STX or none");
                }
            }
        } else if (key == "gains") {
            const auto parts = Split(value, ',');
            if (parts.size() != kSimBandCount) Bad(key, value, "expected ten gains");
            for (std::size_t b = 0; b < kSimBandCount; ++b) config.gains[b] = ParseInt(key, parts[b]);
        } else if (key == "eqgain") {
            if (value == "missing") {
                config.eqGainPresent = false;
            } else {
                config.rawEqGain = ParseHex(key, value);
                config.eqGainPresent = true;
            }
        } else if (key == "eqgain_type") {
            config.eqGainType = ParseType(key, value);
        } else if (key == "step") {
            config.step = ParseInt(key, value);
            if (config.step <= 0) Bad(key, value, "must be greater than 0");
        } else if (key == "min") {
            config.minGain = ParseInt(key, value);
        } else if (key == "max") {
            config.maxGain = ParseInt(key, value);
        } else if (key == "devices") {
            config.devices.clear();
            for (auto item : Split(value, ',')) {
                if (item.empty()) Bad(key, value, "empty device name");
                TSimDevice d;
                const auto colon = item.find(':');
                d.name = FromUtf8(Trim(item.substr(0, colon)));
                if (d.name.empty()) Bad(key, value, "empty device name");
                if (colon == std::string_view::npos) {
                    d.driver.reset();
                } else {
                    const auto drv = Trim(item.substr(colon + 1));
                    if (drv == "!locked") {
                        d.openable = false;
                    } else if (drv == "!dword") {
                        d.driverType = RegValueType::Dword;
                    } else {
                        d.driver = FromUtf8(drv);
                    }
                }
                config.devices.push_back(std::move(d));
            }
        } else if (key == "card") {
            config.cardSubkey = FromUtf8(value);
        } else if (key == "settings") {
            config.settingsPresent = ParseFlag(key, value);
        } else if (key == "class_key") {
            config.classKeyPresent = ParseFlag(key, value);
        } else if (key == "missing_step") {
            config.missingWalkStep = ParseInt(key, value);
            if (config.missingWalkStep < 0 || config.missingWalkStep > kWalkSteps) Bad(key, value, "expected 0 … 19");
        } else if (key == "appear_after") {
            config.appearAfter = ParseInt(key, value);
            if (config.appearAfter < 0) Bad(key, value, "must be 0 or more");
        } else {
            throw std::invalid_argument("sim card config: unknown key '" + std::string(key) + "'");
        }
    }
    if (config.minGain < -256 || config.maxGain > 32767 || config.minGain > config.maxGain) {
        throw std::invalid_argument("sim card config: the range min … max must lie within -256 … 32767");
    }
    for (auto g : config.gains) {
        if (g < -256 || g > 32767) throw std::invalid_argument("sim card config: a gain lies outside -256 … 32767");
    }
    return config;
}

}  // namespace orv
