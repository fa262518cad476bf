// TAsusEq discovery against the simulated card: the registry scan, the Audio Center
// search, the 19-step slider walk, the state each failure leaves and the status texts.
#include "bridge/obAsusEQ.h"
#include "platform/Errors.h"
#include "platform/sim/SimCard.h"
#include "platform/sim/SimSleeper.h"
#include "tests/support/SimRecorder.h"

#include <gtest/gtest.h>

#include <set>

namespace orv {
namespace {

// Forwards to the card, counts the calls, and can hide single windows (a window that
// went away after an earlier discovery).
class TWatchedWindows : public IWindowManager {
public:
    explicit TWatchedWindows(IWindowManager& inner) : fInner(inner) {}
    WindowHandle FindWindowExW(WindowHandle parent, WindowHandle after, const char16_t* cls,
                               const char16_t* title) override {
        // Counted before the forward, so a lookup that finds nothing counts as well. Calls a test
        // makes on the card itself bypass this wrapper and leave the number alone.
        ++calls;
        return Filter(fInner.FindWindowExW(parent, after, cls, title));
    }
    WindowHandle GetWindow(WindowHandle window, TGetWindowCmd cmd) override {
        ++calls;
        return Filter(fInner.GetWindow(window, cmd));
    }
    std::intptr_t SendMessageW(WindowHandle w, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) override {
        ++calls;
        // Sending is not filtered: a message to a hidden handle still reaches the card. Hiding
        // affects the two lookups alone.
        return fInner.SendMessageW(w, m, wp, lp);
    }
    // Handles to suppress. A test can add to the set at any moment, and the next lookup already
    // honours it.
    std::set<WindowHandle> hidden;
    int calls = 0;

private:
    // The card has already done the search by now, so a hidden match becomes 0 and the search does
    // not move on to the next match. To the caller it looks like a window that was not found.
    WindowHandle Filter(WindowHandle h) const { return hidden.count(h) ? 0 : h; }
    IWindowManager& fInner;
};

// Wires one TAsusEq to one simulated card. The declaration order matters: members are built from
// top to bottom and later ones take references or pointers to earlier ones, so card must stay
// first and eq last. Destruction runs the other way, so eq goes before the objects it was given.
// The registry argument is the card itself, while window calls pass through the counting wrapper.
struct Rig {
    explicit Rig(TSimCardConfig config = {}) : card(std::move(config)) {}
    TSimCard card;
    TWatchedWindows windows{card};
    TSimSleeper sleeper{TSimSleeper::TMode::Virtual};
    testing::TSimRecorder recorder{&card, &sleeper};
    TSimMessagePump pump;
    TAsusEq eq{card, windows, sleeper, pump};
};

// Replaces just the device list; the other settings, such as window titles and gains, keep the
// defaults of TSimCardConfig.
TSimCardConfig WithDevices(std::vector<TSimDevice> devices) {
    TSimCardConfig c;
    c.devices = std::move(devices);
    return c;
}

TEST(BridgeDiscovery, CreateTouchesNothingAndSucceedsOnAFullCard) {
    TSimCardConfig config;
    // Ten gains in band order, with both signs and mostly different values, so a readout that
    // mixes up bands or drops a sign fails the comparison with Gain() below.
    config.gains = {8, -4, 0, 20, -20, 4, 0, 0, 12, -8};
    Rig rig(config);
    // These checks have to stand before Init, because both counters run from construction. They
    // show that the constructor neither opens a key nor looks for a window.
    EXPECT_EQ(rig.card.KeyOpenCount(), 0u);
    EXPECT_EQ(rig.windows.calls, 0);
    EXPECT_FALSE(rig.eq.AsusMixerPresent());
    EXPECT_TRUE(rig.eq.AudioCenterVersion().empty());

    ASSERT_EQ(rig.eq.Init(), TEqStatus::Ok);
    EXPECT_EQ(rig.eq.Subkey(), u"0000\\Settings");
    EXPECT_EQ(rig.eq.AudioCenterVersion(), u"Asus Xonar D2X");
    EXPECT_TRUE(rig.eq.AsusMixerPresent());
    EXPECT_EQ(rig.eq.AsusMixerHandle(), rig.card.MainWindow());
    for (std::size_t b = 0; b < kBandCount; ++b) {
        // Checked apart from the equality below, which would also hold if both sides were 0.
        EXPECT_NE(rig.eq.BandWindow(b), 0u);
        EXPECT_EQ(rig.eq.BandWindow(b), rig.card.SliderWindow(b)) << "band " << b;
    }
    EXPECT_EQ(rig.eq.Gain(), (TGainLevel{8, -4, 0, 20, -20, 4, 0, 0, 12, -8}));
    EXPECT_EQ(rig.card.OpenKeysNow(), 0u);
    EXPECT_TRUE(rig.recorder.Messages().empty());  // discovery never clicks
}

TEST(BridgeDiscovery, InitAgainFindsTheSameAndReadsAnew) {
    Rig rig;
    ASSERT_EQ(rig.eq.Init(), TEqStatus::Ok);
    const WindowHandle main = rig.eq.AsusMixerHandle();
    const WindowHandle w16k = rig.eq.BandWindow(9);
    // The gain is changed on the card, behind the back of eq, so the 12 expected below has to come
    // from the second Init reading again. Index 9 is the band that Gain() calls b16K.
    rig.card.SetBandGain(9, 12);
    ASSERT_EQ(rig.eq.Init(), TEqStatus::Ok);
    EXPECT_EQ(rig.eq.Subkey(), u"0000\\Settings");
    EXPECT_EQ(rig.eq.AsusMixerHandle(), main);
    EXPECT_EQ(rig.eq.BandWindow(9), w16k);
    EXPECT_EQ(rig.eq.Gain().b16K, 12);
}

TEST(BridgeDiscovery, MissingClassKeyGivesMinusOneAndChangesNothing) {
    TSimCardConfig config;
    config.classKeyPresent = false;
    Rig rig(config);
    EXPECT_EQ(rig.eq.Init(), TEqStatus::NoClassKey);
    EXPECT_EQ(rig.card.KeyOpenCount(), 1u);  // the class key only, no subkey
    EXPECT_EQ(rig.windows.calls, 0);         // no window search
    EXPECT_TRUE(rig.eq.Subkey().empty());
    EXPECT_TRUE(rig.eq.AudioCenterVersion().empty());
    EXPECT_FALSE(rig.eq.AsusMixerPresent());
    EXPECT_EQ(rig.card.OpenKeysNow(), 0u);
    EXPECT_EQ(rig.eq.GetError(-1), u"Could not find Asus guid key!");
}

// Pins down the scan rules: the Driver text must match exactly, including letter case and blanks,
// a subkey that can't be opened or has no Driver value is passed over, and the first match wins.
TEST(BridgeDiscovery, DeviceScanTable) {
    struct Case {
        const char* name;
        std::vector<TSimDevice> devices;
        TEqStatus status;
        const char16_t* subkey;
    };
    // A device is given as subkey name, Driver value, then optionally the value's type and whether
    // the key can be opened. In the last row 0000 holds another driver, so the scan goes on to
    // 0001 and stops there, although 0002 would match too.
    const Case cases[] = {
        {"no subkeys", {}, TEqStatus::NoCardKey, u""},
        {"decoys only", {{u"0000", u"hdaudio.sys"}, {u"0001", u"usbaudio.sys"}}, TEqStatus::NoCardKey, u""},
        {"letter case differs", {{u"0000", u"CMUDAXP.SYS"}}, TEqStatus::NoCardKey, u""},
        {"trailing blank", {{u"0000", u"cmudaxp.sys "}}, TEqStatus::NoCardKey, u""},
        {"no Driver value", {{u"0000", std::nullopt}}, TEqStatus::NoCardKey, u""},
        {"expand_sz counts", {{u"0000", u"cmudaxp.sys", TRegValueType::ExpandSz}}, TEqStatus::Ok, u"0000\\Settings"},
        {"decoys then card", {{u"0000", u"hdaudio.sys"}, {u"0007", u"cmudaxp.sys"}}, TEqStatus::Ok, u"0007\\Settings"},
        {"unopenable skipped", {{u"0000", u"cmudaxp.sys", TRegValueType::Sz, false}, {u"0001", u"cmudaxp.sys"}},
         TEqStatus::Ok, u"0001\\Settings"},
        {"two matches: first", {{u"0000", u"x.sys"}, {u"0001", u"cmudaxp.sys"}, {u"0002", u"cmudaxp.sys"}},
         TEqStatus::Ok, u"0001\\Settings"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new Rig for each row, since a failed scan leaves earlier results in place and a shared
        // one would carry a subkey over from the row before.
        Rig rig(WithDevices(c.devices));
        EXPECT_EQ(rig.eq.Init(), c.status);
        EXPECT_EQ(rig.eq.Subkey(), c.subkey);
        EXPECT_EQ(rig.card.OpenKeysNow(), 0u);
        // Only the failing rows can expect zero window calls; a successful scan continues with the
        // Audio Center search.
        if (c.status == TEqStatus::NoCardKey) {
            EXPECT_EQ(rig.windows.calls, 0);
            EXPECT_TRUE(rig.eq.AudioCenterVersion().empty());
        }
    }
    // This Rig never ran Init, so the text depends on the code passed in and not on the last
    // failure.
    EXPECT_EQ(Rig().eq.GetError(-2), u"Could not find Asus CMUDAXP key!");
}

// Forwards to the card; can make the class key vanish, or show it without subkeys.
class TChangingRegistry : public IRegistry {
public:
    enum class TMode { AsIs, ClassKeyGone, NoDevices };
    explicit TChangingRegistry(IRegistry& inner) : fInner(inner) {}
    std::unique_ptr<IRegistryKey> OpenKeyReadOnly(const UString& path) override {
        // Just the class key is tampered with; other paths go to the card unchanged in each mode.
        const bool isClassKey = path == kClassKeyPath;
        if (mode == TMode::ClassKeyGone && isClassKey) return nullptr;
        auto key = fInner.OpenKeyReadOnly(path);
        // The null test keeps a failed open as a null result instead of wrapping it in an object
        // that looks like an open key. TNoSubkeys may be used before its declaration because
        // member function bodies see the whole class.
        if (mode == TMode::NoDevices && isClassKey && key) return std::make_unique<TNoSubkeys>(std::move(key));
        return key;
    }
    // Public so that a test can run one Init with AsIs and then switch; it is consulted at each
    // open.
    TMode mode = TMode::AsIs;

private:
    // Owns the real key, which therefore stays open for as long as this wrapper lives. Value
    // queries are forwarded and only the subkey list is emptied.
    class TNoSubkeys : public IRegistryKey {
    public:
        explicit TNoSubkeys(std::unique_ptr<IRegistryKey> inner) : fKey(std::move(inner)) {}
        std::vector<UString> EnumKeyNames() override { return {}; }
        std::optional<TRegValueInfo> QueryValueInfo(const UString& n) override { return fKey->QueryValueInfo(n); }
        std::optional<std::vector<std::uint8_t>> QueryValueData(const UString& n) override {
            return fKey->QueryValueData(n);
        }

    private:
        std::unique_ptr<IRegistryKey> fKey;
    };
    IRegistry& fInner;
};

// The objects are wired by hand because Rig passes the card straight in as the registry, leaving
// no place for TChangingRegistry.
TEST(BridgeDiscovery, MinusOneAndMinusTwoLeaveAnEarlierDiscoveryAsItWas) {
    for (auto mode : {TChangingRegistry::TMode::ClassKeyGone, TChangingRegistry::TMode::NoDevices}) {
        TSimCardConfig config;
        config.gains[2] = 12;
        TSimCard card(config);
        TChangingRegistry registry(card);
        TSimSleeper sleeper(TSimSleeper::TMode::Virtual);
        TSimMessagePump pump;
        TAsusEq eq(registry, card, sleeper, pump);
        ASSERT_EQ(eq.Init(), TEqStatus::Ok);
        const WindowHandle w30 = eq.BandWindow(0);
        registry.mode = mode;
        // Makes a stale gain distinguishable from a fresh one: band 2 was 12 at the first Init, so
        // a readout during the failing second Init would turn b120 into -8.
        card.SetBandGain(2, -8);
        EXPECT_EQ(eq.Init(), mode == TChangingRegistry::TMode::ClassKeyGone ? TEqStatus::NoClassKey : TEqStatus::NoCardKey);
        EXPECT_EQ(eq.Subkey(), u"0000\\Settings");
        EXPECT_EQ(eq.AudioCenterVersion(), u"Asus Xonar D2X");
        EXPECT_TRUE(eq.AsusMixerPresent());
        EXPECT_EQ(eq.BandWindow(0), w30);
        EXPECT_EQ(eq.Gain().b120, 12);  // no readout either
        EXPECT_EQ(card.OpenKeysNow(), 0u);
    }
}

TEST(BridgeDiscovery, WrongTypeDriverRaisesAndReleasesTheReader) {
    // The second device is a valid match, yet the scan must not get that far: a Driver value of
    // the wrong type ends Init with an exception instead of being skipped like a missing one.
    Rig rig(WithDevices({{u"0000", u"cmudaxp.sys", TRegValueType::Dword}, {u"0001", u"cmudaxp.sys"}}));
    try {
        rig.eq.Init();
        // Reached only when Init returns normally; without it the test would pass with no
        // exception at all.
        FAIL() << "no error raised";
    } catch (const InvalidDataTypeError& e) {
        EXPECT_STREQ(e.what(), "Invalid data type for 'Driver'");
    }
    // The keys opened before the throw must be closed by the time the exception reaches the
    // caller.
    EXPECT_EQ(rig.card.OpenKeysNow(), 0u);
    EXPECT_TRUE(rig.eq.Subkey().empty());
    EXPECT_EQ(rig.windows.calls, 0);
}

// D2X wins over D2, and D2 over STX, whatever order the titles are listed in.
TEST(BridgeDiscovery, ModelPrecedence) {
    struct Case {
        std::vector<UString> titles;
        const char16_t* model;
    };
    const Case cases[] = {
        {{kSimTitleD2X}, u"Asus Xonar D2X"},
        {{kSimTitleD2}, u"Asus Xonar D2"},
        {{kSimTitleSTX}, u"Asus Xonar STX"},
        {{kSimTitleD2, kSimTitleD2X}, u"Asus Xonar D2X"},
        {{kSimTitleSTX, kSimTitleD2}, u"Asus Xonar D2"},
        {{kSimTitleSTX, kSimTitleD2, kSimTitleD2X}, u"Asus Xonar D2X"},
    };
    for (const auto& c : cases) {
        TSimCardConfig config;
        config.titles = c.titles;
        Rig rig(config);
        EXPECT_EQ(rig.eq.Init(), TEqStatus::Ok);
        EXPECT_EQ(rig.eq.AudioCenterVersion(), c.model);
        // The handle is that model's own window, whatever order the windows are in.
        const char16_t* title = c.model == UString(u"Asus Xonar D2X")  ? kSimTitleD2X
                                : c.model == UString(u"Asus Xonar D2") ? kSimTitleD2
                                                                       : kSimTitleSTX;
        // The expected handle is looked up on the card by title, independently of eq. A parent of
        // 0 searches the top-level windows and a null class accepts any class.
        EXPECT_EQ(rig.eq.AsusMixerHandle(), rig.card.FindWindowExW(0, 0, nullptr, title));
    }
}

TEST(BridgeDiscovery, NoAudioCenterGivesMinusFive) {
    TSimCardConfig config;
    config.titles.clear();
    Rig rig(config);
    EXPECT_EQ(rig.eq.Init(), TEqStatus::NoAudioCenter);
    // The registry part finished before the window search failed, so its result stays.
    EXPECT_EQ(rig.eq.Subkey(), u"0000\\Settings");
    // The version text is filled even on this failure, so a non-empty string does not mean that an
    // Audio Center was found; AsusMixerPresent tells that.
    EXPECT_EQ(rig.eq.AudioCenterVersion(), u"No Xonar Audio Center!");
    EXPECT_EQ(rig.eq.AsusMixerHandle(), 0u);
    EXPECT_FALSE(rig.eq.AsusMixerPresent());
    EXPECT_EQ(rig.card.EqGainReadCount(), 0u);  // neither the walk nor the readout ran
    EXPECT_EQ(rig.windows.calls, 3);            // three title lookups, nothing more
    EXPECT_EQ(rig.eq.GetError(-5), u"Could not find Asus Audio Center! Please check if it's running!");
}

TEST(BridgeDiscovery, AudioCenterGoneKeepsTheBandHandles) {
    Rig rig;
    ASSERT_EQ(rig.eq.Init(), TEqStatus::Ok);
    const WindowHandle w1k = rig.eq.BandWindow(5);
    rig.card.DestroyAudioCenter();
    EXPECT_EQ(rig.eq.Init(), TEqStatus::NoAudioCenter);
    EXPECT_EQ(rig.eq.AsusMixerHandle(), 0u);
    EXPECT_FALSE(rig.eq.AsusMixerPresent());
    // The band handles outlive their windows here: this failure clears the main handle and the
    // present flag only, so a nonzero BandWindow is no proof that the slider still exists.
    EXPECT_EQ(rig.eq.BandWindow(5), w1k);
}

// Each walk step missing in turn: its code, its message, and the state it leaves.
TEST(BridgeDiscovery, WalkFailureTable) {
    // Indexed by step - 1. The first nine entries belong to the windows on the way down, the last
    // ten to the sliders, so step 10 is band 0 and step 19 is band 9.
    const char16_t* messages[] = {
        u"Could not find First child window of Asus Audio Center!",
        u"Could not find \"Vocal FX\" window of Asus Audio Center!",
        u"Could not find h2 window of Asus Audio Center!",
        u"Could not find h3 window of Asus Audio Center!",
        u"Could not find Second child window of Asus Audio Center!",
        u"Could not find h4 window of Asus Audio Center!",
        u"Could not find \"User def\" h5 window of Asus Audio Center!",
        u"Could not find h6 window of Asus Audio Center!",
        u"Could not find h7 window of Asus Audio Center!",
        u"Could not find hwndAsus30 window of Asus Audio Center!",
        u"Could not find hwndAsus60 window of Asus Audio Center!",
        u"Could not find hwndAsus120 window of Asus Audio Center!",
        u"Could not find hwndAsus250 window of Asus Audio Center!",
        u"Could not find hwndAsus500 window of Asus Audio Center!",
        u"Could not find hwndAsus1K window of Asus Audio Center!",
        u"Could not find hwndAsus2K window of Asus Audio Center!",
        u"Could not find hwndAsus4K window of Asus Audio Center!",
        u"Could not find hwndAsus8K window of Asus Audio Center!",
        u"Could not find hwndAsus16K window of Asus Audio Center!",
    };
    for (int step = 1; step <= 19; ++step) {
        SCOPED_TRACE(::testing::Message() << "step " << step);
        TSimCardConfig config;
        // A nonzero gain on the card, so that the all-zero Gain() expected below shows that no
        // readout took place.
        config.gains[0] = 8;
        config.missingWalkStep = step;
        Rig rig(config);
        // The walk's codes run 5 apart: -10 for its first step … -100 for its nineteenth.
        const TEqStatus code = static_cast<TEqStatus>(-5 - 5 * step);
        // For step 10 the code is -5 - 50 = -55, and its text is messages[9], the one for
        // hwndAsus30.
        EXPECT_EQ(rig.eq.Init(), code);
        EXPECT_EQ(rig.eq.GetError(code), messages[step - 1]);
        EXPECT_FALSE(rig.eq.AsusMixerPresent());
        EXPECT_EQ(rig.eq.Subkey(), u"0000\\Settings");
        EXPECT_EQ(rig.eq.AudioCenterVersion(), u"Asus Xonar D2X");
        // The main window was found before the walk began and its handle is kept, while the
        // present flag stays false until the walk succeeds.
        EXPECT_NE(rig.eq.AsusMixerHandle(), 0u);
        EXPECT_EQ(rig.card.EqGainReadCount(), 0u);
        EXPECT_EQ(rig.eq.Gain(), TGainLevel{});
        for (std::size_t b = 0; b < kBandCount; ++b) {
            // The walk stores each slider as it finds it and stops at the first gap. With step 13
            // missing, bands 0 to 2 are set and bands 3 to 9 are still 0 in this new object. Below
            // step 10 no slider has been reached.
            const bool found = step >= 10 && static_cast<int>(b) < step - 10;
            EXPECT_EQ(rig.eq.BandWindow(b), found ? rig.card.SliderWindow(b) : 0u) << "band " << b;
            if (found) {
                EXPECT_NE(rig.eq.BandWindow(b), 0u);
            }
        }
    }
}

TEST(BridgeDiscovery, VocalFxAsFirstChildIsPassedOver) {
    // The card's main window starts with a child titled "VocalFx" (the decoy) and has the
    // real one later; with the later one retitled (step 2 missing), the decoy alone is left.
    TSimCard card;
    const WindowHandle main = card.MainWindow();
    const WindowHandle first = card.GetWindow(main, TGetWindowCmd::Child);
    // A title search from the start of the child list returns the decoy, so the walk has to begin
    // its search behind the first child.
    EXPECT_EQ(card.FindWindowExW(main, 0, nullptr, u"VocalFx"), first);
    TSimCardConfig config;
    config.missingWalkStep = 2;
    Rig rig(config);
    // Had the walk accepted the decoy, step 2 would have succeeded and Init would not return this
    // code.
    EXPECT_EQ(rig.eq.Init(), TEqStatus::NoVocalFx);
}

TEST(BridgeDiscovery, MissingSliderLeavesLaterHandlesAsTheyWere) {
    Rig rig;
    ASSERT_EQ(rig.eq.Init(), TEqStatus::Ok);
    std::array<WindowHandle, kBandCount> before{};
    for (std::size_t b = 0; b < kBandCount; ++b) before[b] = rig.eq.BandWindow(b);
    // Hidden through the wrapper because the window must vanish after a successful Init, whereas
    // missingWalkStep is set before the card is built.
    rig.windows.hidden.insert(before[5]);  // the 1 kHz slider went away
    // Band 5 is walk step 15, which by the rule in WalkFailureTable gives -5 - 75 = -80.
    EXPECT_EQ(rig.eq.Init(), NoBandWindow(5));
    EXPECT_FALSE(rig.eq.AsusMixerPresent());
    for (std::size_t b = 0; b < kBandCount; ++b) {
        // Bands 0 to 4 are found again with the same handles, band 5 is overwritten with 0, and
        // bands 6 to 9 keep what the first Init stored because the walk never reaches them.
        EXPECT_EQ(rig.eq.BandWindow(b), b == 5 ? 0u : before[b]) << "band " << b;
    }
}

TEST(BridgeDiscovery, GetErrorOutsideTheTableIsEmpty) {
    Rig rig;
    // Gaps and near misses: -3 lies between the used codes -2 and -5, and -254 and -256 sit on
    // either side of -255. An unknown code gives an empty text, not an error.
    for (int code : {0, -3, 1, -131, -254, -256}) EXPECT_TRUE(rig.eq.GetError(code).empty()) << code;
    // Init is not run here, so none of these failures is provoked; only the mapping from code to
    // text is checked.
    EXPECT_EQ(rig.eq.GetError(-110), u"ReadRegistryGain could not open subkey");
    EXPECT_EQ(rig.eq.GetError(-120), u"Binary EQ data has a length of 0");
    EXPECT_EQ(rig.eq.GetError(-121), u"Binary EQ data has a length of < 40");
    EXPECT_EQ(rig.eq.GetError(-255), u"fSubkey is empty!");
    EXPECT_EQ(rig.eq.GetError(kDriveGaveUp), u"Band did not reach its target gain!");
}

}  // namespace
}  // namespace orv
