#include "app/Abx.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <utility>

namespace orv {

double GuessProbability(int score, int trials) {
    if (trials <= 0 || score <= 0) return 1;
    if (score > trials) return 0;
    // Σ C(n,k) / 2ⁿ for k ≥ score, in logs so that no term overflows.
    double sum = 0;
    for (int k = score; k <= trials; ++k) {
        sum += std::exp(std::lgamma(trials + 1.0) - std::lgamma(k + 1.0) - std::lgamma(trials - k + 1.0) -
                        trials * std::log(2.0));
    }
    return std::min(sum, 1.0);
}

TAbx::TAbx(std::function<bool()> coin) : fCoin(std::move(coin)) {
    if (!fCoin) {
        fCoin = [engine = std::make_shared<std::mt19937>(std::random_device{}())]() mutable {
            return std::bernoulli_distribution(0.5)(*engine);
        };
    }
}

TAbx::TView TAbx::Start(int trials) {
    std::lock_guard lock(fMutex);
    fRunning = true;
    fTrials = std::clamp(trials, 1, kMaxAbxTrials);
    fXs.assign(1, fCoin() ? TAbSide::A : TAbSide::B);
    fResults.clear();
    fPlaying.reset();
    return ViewLocked();
}

std::optional<TAbSide> TAbx::SideOf(TLabel label) const {
    std::lock_guard lock(fMutex);
    if (!fRunning) return std::nullopt;
    switch (label) {
    case TLabel::A:
        return TAbSide::A;
    case TLabel::B:
        return TAbSide::B;
    case TLabel::X:
        break;
    }
    return fXs.back();
}

TAbx::TView TAbx::Played(TLabel label) {
    std::lock_guard lock(fMutex);
    if (fRunning) fPlaying = label;
    return ViewLocked();
}

std::optional<TAbx::TView> TAbx::Answer(TAbSide answer) {
    std::lock_guard lock(fMutex);
    if (!fRunning) return std::nullopt;
    fResults.push_back({.x = fXs.back(), .answer = answer});
    fPlaying.reset();
    if (static_cast<int>(fResults.size()) == fTrials) {
        fRunning = false;
    } else {
        fXs.push_back(fCoin() ? TAbSide::A : TAbSide::B);
    }
    return ViewLocked();
}

TAbx::TView TAbx::View() const {
    std::lock_guard lock(fMutex);
    return ViewLocked();
}

bool TAbx::Running() const {
    std::lock_guard lock(fMutex);
    return fRunning;
}

TAbx::TView TAbx::ViewLocked() const {
    TView view;
    view.running = fRunning;
    view.trials = fTrials;
    if (fRunning) {
        // Nothing here depends on X: the trial's number and the label the listener chose.
        view.trial = static_cast<int>(fResults.size()) + 1;
        view.playing = fPlaying;
        return view;
    }
    view.ended = fTrials > 0;
    view.results = fResults;
    view.score = static_cast<int>(std::count_if(fResults.begin(), fResults.end(),
                                                [](const TTrial& t) { return t.x == t.answer; }));
    view.probability = GuessProbability(view.score, static_cast<int>(fResults.size()));
    return view;
}

std::string_view AbxLabelName(TAbx::TLabel label) {
    switch (label) {
    case TAbx::TLabel::A:
        return "A";
    case TAbx::TLabel::B:
        return "B";
    case TAbx::TLabel::X:
        break;
    }
    return "X";
}

}  // namespace orv
