// A blind ABX session over the A/B comparison: each trial X is A or B at random; the listener
// plays A, B and X as often as they like and answers which X was. Until the last answer nothing
// this session tells depends on X (what plays is named by the label the listener chose); at
// the end it tells every trial, the score and the chance of reaching it by guessing.
// Thread-safe: the web remote's threads ask it.
#pragma once

#include "app/AbCompare.h"

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orv {

inline constexpr int kDefaultAbxTrials = 16;
inline constexpr int kMaxAbxTrials = 100;

// The chance of `score` or more right of `trials` by guessing (each right with 1/2).
double GuessProbability(int score, int trials);

class TAbx {
public:
    // `coin`: true for A; the system's random source unless a test gives its own.
    explicit TAbx(std::function<bool()> coin = {});

    enum class TLabel { A, B, X };
    struct TTrial {
        TAbSide x = TAbSide::A;
        TAbSide answer = TAbSide::A;
    };
    struct TView {
        bool running = false;           // a session is under way
        int trials = 0;                 // of this session (or the last one)
        int trial = 0;                  // running: the trial under way, from 1
        std::optional<TLabel> playing;  // running: the label last played in this trial
        // Once a session has ended: every trial, the score and its probability by guessing.
        bool ended = false;
        std::vector<TTrial> results;
        int score = 0;
        double probability = 1;
    };

    // A new session of `trials` (1 … kMaxAbxTrials), its first X drawn; one under way is dropped.
    TView Start(int trials);
    // The side `label` plays in the trial under way; none when no session runs.
    std::optional<TAbSide> SideOf(TLabel label) const;
    // Once the side plays: the label is what the view says plays.
    TView Played(TLabel label);
    // The answer to the trial under way; the next trial's X is drawn, or the session ends.
    // None when no session runs.
    std::optional<TView> Answer(TAbSide answer);
    TView View() const;
    bool Running() const;

private:
    TView ViewLocked() const;

    std::function<bool()> fCoin;
    mutable std::mutex fMutex;
    bool fRunning = false;
    int fTrials = 0;
    std::vector<TAbSide> fXs;  // one per trial drawn so far
    std::vector<TTrial> fResults;
    std::optional<TLabel> fPlaying;
};

std::string_view AbxLabelName(TAbx::TLabel label);  // "A", "B", "X"

}  // namespace orv
