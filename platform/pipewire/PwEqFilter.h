// The equalizer filter in the user's PipeWire: libpipewire-module-filter-chain loaded into
// this process, a preamp (a bq_highshelf at 0 Hz, "preamp": a plain gain) then ten
// bq_peaking filters eq_30 … eq_16000 behind a sink "orvatone.eq" ("Orvatone Equalizer"),
// whose playback side feeds the chosen output. It exists exactly while this object runs;
// gains are the filters' "eq_<hz>:Gain" controls, the preamp's is "preamp:Gain", all in dB.
#pragma once

#include "platform/EqFilter.h"
#include "platform/pipewire/PwConnection.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orv {

inline constexpr const char* kPwSinkName = "orvatone.eq";
inline constexpr const char* kPwSinkDescription = "Orvatone Equalizer";
// The correction's slots in the graph ("cls1", "cpk1" … "cpk32", "chs1"), between the preamp
// and the bands: every filter of a published file fits (AutoEQ's have one shelf of each kind
// and eight peaking filters), and a GraphicEQ's points fitted into 32 peaking filters.
// PipeWire 0.3.65's shelves take no Q (always 1/sqrt(2)).
inline constexpr std::size_t kPwLowShelfSlots = 2;
inline constexpr std::size_t kPwPeakingSlots = 32;
inline constexpr std::size_t kPwHighShelfSlots = 2;

struct TPwEqFilterOptions {
    // Becomes the default output while it runs (a high session priority for WirePlumber).
    bool makeDefault = true;
    // node.name of the output its sound goes to; empty: the default output.
    std::string output;
    // How long start-up and each reconnection wait for the filter's node.
    std::chrono::milliseconds nodeTimeout{5000};
};

class TPwEqFilter final : public IEqFilter {
public:
    explicit TPwEqFilter(TPwEqFilterOptions options = {});
    ~TPwEqFilter() override;  // Stop()
    TPwEqFilter(const TPwEqFilter&) = delete;
    TPwEqFilter& operator=(const TPwEqFilter&) = delete;

    std::string Start(const TGains& gains, TEvents events) override;
    bool Set(const TGains& gains, std::uint32_t mask) override;
    TGains Gains() override;
    bool HasPreamp() const override { return true; }
    bool SetPreamp(float db) override;
    bool SetWithPreamp(const TGains& gains, std::uint32_t mask, float preampDb) override;
    TCorrectionSlots CorrectionSlots() const override {
        return {.peaking = kPwPeakingSlots,
                .lowShelves = kPwLowShelfSlots,
                .highShelves = kPwHighShelfSlots,
                .shelfQ = false,
                .graphic = false};
    }
    // All slots and the preamp in one parameter set.
    bool SetCorrection(const std::vector<TStage>& stages, const std::vector<std::pair<double, double>>& graphic,
                       float preampDb) override;
    void Stop() override;

    // The filter-chain module's arguments for these options (SPA JSON).
    static std::string ModuleArguments(const TPwEqFilterOptions& options);

    struct TSession;  // one connection to the server (PwEqFilter.cpp)

private:
    // Connects, loads the filter, waits for its node and sets fGains on it. Null with `error`.
    std::unique_ptr<TSession> Connect(std::string& error);
    // Applies every gain to a fresh filter.
    void SetAll(TSession& session);
    // After a reconnection: a set made while the new session was being set up found none.
    void Restored(TSession& session);
    // Builds and sends one parameter set of the bands in `mask` and the preamp when given;
    // loop lock held.
    // `correction`: every slot too.
    void Send(TSession& session, const TGains& gains, std::uint32_t mask, std::optional<float> preampDb,
              const std::vector<TStage>* correction = nullptr);
    // Set's and SetWithPreamp's: remembers, then sends when connected.
    bool SetSome(const TGains& gains, std::uint32_t mask, std::optional<float> preampDb);
    // A report of the node's controls; loop thread.
    void Reported(TSession& session, const TGains& reported, std::uint32_t seen);
    void Message(const std::string& text);

    friend struct TPwEvents;

    TPwEqFilterOptions fOptions;
    TEvents fEvents;
    // Order: the connection's session lock, then the session's loop lock, then fStateMutex.
    std::mutex fStateMutex;  // guards the members below and the connection's state, with fWake
    std::condition_variable fWake;
    TGains fGains{};
    float fPreampDb = 0;  // as last set; put back with the gains after a reconnection
    std::vector<TStage> fCorrection;  // likewise
    TGains fReported{};  // the node's gains as it reported them last
    std::uint64_t fGainsVersion = 0;  // counts Set calls
    // Our sets whose report has not come back yet, per band: a report that shows none of
    // them and still the gain reported before is stale (sent before the set), not news.
    struct TPending {
        float gain;
        std::chrono::steady_clock::time_point at;
    };
    std::array<std::deque<TPending>, kFilterBands> fPending;
    TPwConnection fConnection;  // last: it stops first
};

}  // namespace orv
