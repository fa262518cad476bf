/*
 * Builds a fixed window tree, then answers searches and slider messages on it. The windows are
 * made in the constructor; a panel that appears late or is destroyed is only hidden, because the
 * lookups ask Exists, which in turn asks PanelVisible. Deliver pairs a press with its release and
 * reports the click's direction, but changes no gain; that is left to the caller. Slider handles
 * map to band numbers, and a dead band is dead in all panels.
 */
#include "platform/sim/SimWindows.h"

#include "platform/sim/SimText.h"

#include <algorithm>

namespace orv::sim {

namespace {

// A slider window is 100 pixels high: a click above the middle raises, below it lowers.
constexpr int kSliderHalfHeight = 50;

}  // namespace

TWindowTree::TWindowTree(const TSimCardConfig& c) : fAppearAfter(static_cast<std::size_t>(c.appearAfter)) {
    // A desktop shell window, then the Audio Centers, then another program.
    Add(0, u"Program Manager", u"Progman", false);
    for (const auto& title : c.titles) BuildAudioCenter(title, c.missingWalkStep);
    Add(0, u"Default IME", u"IME", false);
}

// With an fAppearAfter of 3 the panels stay hidden through attempt 3 and show from attempt 4; with
// 0 they show before any attempt. Destruction overrides both for good.
bool TWindowTree::PanelVisible() const { return !fDestroyed && (fAppearAfter == 0 || fAttempts > fAppearAfter); }

bool TWindowTree::Exists(WindowHandle h) const {
    auto it = fWindows.find(h);
    return it != fWindows.end() && (!it->second.panel || PanelVisible());
}

// Children keep the order they are added in, which the walk depends on. A nonzero parent must
// already be in the tree.
WindowHandle TWindowTree::Add(WindowHandle parent, UString title, UString className, bool panel) {
    const WindowHandle h = fNextHandle;
    fNextHandle += 0x10;
    fWindows[h] = TSimWindow{std::move(title), std::move(className), parent, {}, panel};
    if (parent) {
        fWindows[parent].children.push_back(h);
    } else {
        fTopLevel.push_back(h);
    }
    return h;
}

const std::vector<WindowHandle>* TWindowTree::Siblings(WindowHandle h) const {
    auto it = fWindows.find(h);
    if (it == fWindows.end()) return nullptr;
    if (it->second.parent == 0) return &fTopLevel;
    return &fWindows.at(it->second.parent).children;
}

void TWindowTree::BuildAudioCenter(const UString& title, int missing) {
    const WindowHandle main = Add(0, title, u"TXonarAudioCenter", true);
    fMainWindows.push_back(main);
    std::array<WindowHandle, kSimBandCount> bands{};

    // A sibling list of the walk, cut off at the window of the missing step.
    auto chain = [&](WindowHandle parent, std::vector<std::pair<int, UString>> items) {
        std::vector<WindowHandle> made;
        for (auto& [stepNo, name] : items) {
            // Step 0 marks windows that are not steps, so they never match. The cut drops the
            // later siblings too: with step 4 missing the list ends at Tabs, or the walk would
            // take Status for Pages.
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
    // Step 2 goes missing by title: the third child is called Effects, so a search after the first
    // VocalFx fails. Steps 3 and 4 leave fewer than the five entries top[4] needs.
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
    // Entries 0 to 3 are not sliders, so band b sits at 4 + b and is step 10 + b. With step 12
    // missing only bands 0 and 1 are filled; the rest stay 0, meaning no window.
    for (std::size_t b = 0; b < kSimBandCount && 4 + b < eq.size(); ++b) {
        // The walk never reaches the trailing "Reset" when a slider is missing.
        if (missing != 0 && static_cast<int>(10 + b) >= missing) break;
        bands[b] = eq[4 + b];
        fWindows[bands[b]].className = u"TEqSlider";
        fSliderBand[bands[b]] = b;
    }
    fSliders.push_back(bands);
}

WindowHandle TWindowTree::FindWindowEx(WindowHandle parent, WindowHandle childAfter, const char16_t* className,
                                       const char16_t* title) const {
    const std::vector<WindowHandle>* list = &fTopLevel;
    if (parent != 0) {
        if (!Exists(parent)) return 0;
        list = &fWindows.at(parent).children;
    }
    auto it = list->begin();
    if (childAfter != 0) {
        // The search starts behind childAfter, which must be a direct child of the parent; any
        // other handle ends the search with 0.
        it = std::find(list->begin(), list->end(), childAfter);
        if (it == list->end()) return 0;
        ++it;
    }
    for (; it != list->end(); ++it) {
        if (!Exists(*it)) continue;
        const TSimWindow& w = fWindows.at(*it);
        if (className && !EqualNoCase(w.className, className)) continue;
        if (title && !EqualNoCase(w.title, title)) continue;
        return *it;
    }
    return 0;
}

WindowHandle TWindowTree::GetWindow(WindowHandle window, TGetWindowCmd cmd) const {
    if (!Exists(window)) return 0;
    if (cmd == TGetWindowCmd::Child) {
        for (WindowHandle h : fWindows.at(window).children) {
            if (Exists(h)) return h;
        }
        return 0;
    }
    if (cmd == TGetWindowCmd::HwndNext) {
        const auto* siblings = Siblings(window);
        auto it = std::find(siblings->begin(), siblings->end(), window);
        for (++it; it != siblings->end(); ++it) {
            if (Exists(*it)) return *it;
        }
    }
    return 0;
}

// A click is a button press and its release at the same point of a live slider.
std::optional<TWindowTree::TSliderAnswer> TWindowTree::Deliver(WindowHandle h, std::uint32_t msg,
                                                               std::uintptr_t wParam, std::intptr_t lParam) {
    auto sb = fSliderBand.find(h);
    // No value means the window is not a slider. A dead or hidden slider still yields an answer,
    // marked undelivered and without a click.
    if (sb == fSliderBand.end()) return std::nullopt;
    TSliderAnswer answer{TSimMessage{h, sb->second, msg, wParam, lParam, false}, 0};
    TSimMessage& m = answer.message;
    m.delivered = Exists(h) && !fDead[m.band];
    if (!m.delivered) return answer;
    if (msg == kWmLButtonDown) {
        fPressedAt[h] = lParam;
    } else if (msg == kWmLButtonUp) {
        auto p = fPressedAt.find(h);
        if (p != fPressedAt.end()) {
            const bool samePoint = p->second == lParam;
            // The press is used up even when the points differ, so each click needs a new press.
            fPressedAt.erase(p);
            if (samePoint) {
                // The high word holds y as a signed 16-bit number. An lParam of 0x0014000A gives y
                // = 20 and raises; 50 is no longer above the middle and lowers.
                const auto y = static_cast<std::int16_t>((static_cast<std::uintptr_t>(lParam) >> 16) & 0xFFFF);
                answer.click = y < kSliderHalfHeight ? +1 : -1;
            }
        }
    }
    return answer;
}

WindowHandle TWindowTree::MainWindow() const {
    if (fMainWindows.empty() || !Exists(fMainWindows[0])) return 0;
    return fMainWindows[0];
}

WindowHandle TWindowTree::SliderWindow(std::size_t band) const {
    if (fSliders.empty()) return 0;
    const WindowHandle h = fSliders[0].at(band);
    return Exists(h) ? h : 0;
}

bool TWindowTree::AudioCenterVisible() const { return !fMainWindows.empty() && PanelVisible(); }

void TWindowTree::SetSliderDead(std::size_t band, bool dead) { fDead.at(band) = dead; }

void TWindowTree::DestroyAudioCenter() {
    fDestroyed = true;
    fPressedAt.clear();
}

}  // namespace orv::sim
