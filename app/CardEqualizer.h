// The card: an Asus Xonar's equalizer, driven by clicks on its vendor panel's sliders
// (bridge/obAsusEQ.h) and read from the registry.
//
// Can: no dB per level (the panel does not tell), no preamp (a preamp asked for is
// ignored: the levels are set alone); outside changes through the registry key it names
// (ChangeNoticeKey), which the servers watch.
//
// It keeps the ten positions the original program kept in its sliders (level = −position,
// gain = position × −4) and its drive rules: UpdateEQ brings the positions in line with the
// card's gains and drives any band whose gain is no position in range; a set drives each
// band it is given, in band order, even at the position it shows; ResetEQ drives every
// band to 0, then UpdateEQ.
#pragma once

#include "app/EqDoor.h"
#include "app/Equalizer.h"
#include "bridge/obAsusEQ.h"
#include "platform/PlatformTypes.h"
#include "platform/Registry.h"
#include "platform/WindowManager.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

namespace orv {

inline constexpr int kDiscoveryRetries = 4;  // attempts after a pause
inline constexpr std::uint32_t kDiscoveryPauseMs = 1000;
inline constexpr const char16_t* kInitFailedText = u"Asus Xonar initialization failed!";

// What the card reaches outside the program.
struct TCardServices {
    IRegistry& registry;
    IWindowManager& windows;
    ISleeper& sleeper;
    IMessagePump& pump;
    // Whose rule its drives keep: a message pump inside a drive starts no other command.
    TEqDoor& door;
    // The pause between discovery attempts (1000 ms); null: the sleeper's. Tests make it instant.
    std::function<void(std::uint32_t ms)> discoveryPause;
};

class TCardEqualizer final : public IEqualizer {
public:
    explicit TCardEqualizer(TCardServices services);
    ~TCardEqualizer() override;
    TCardEqualizer(const TCardEqualizer&) = delete;
    TCardEqualizer& operator=(const TCardEqualizer&) = delete;

    // Discovery with its retries.
    std::optional<TEqStartFailure> Start() override;
    UString Model() override { return EQ ? EQ->AudioCenterVersion() : UString(); }
    TEqCapabilities Capabilities() const override { return {.outsideChanges = true}; }

    void Refresh() override { UpdateEQ(); }
    int Level(std::size_t band) override { return -fPositions[band]; }
    void SetLevels(const TLevels& levels, std::uint32_t mask) override;
    double Preamp() override { return 0; }
    void SetLevelsAndPreamp(const TLevels& levels, std::uint32_t mask, double) override { SetLevels(levels, mask); }
    void Step(std::size_t band, int delta) override;
    void Reset() override { ResetEQ(); }
    bool RefreshWouldDrive() override;
    bool ReadLevels(TLevels& levels) override { return ReadCardLevels(levels); }

    // What only the card has. Where the system tells of outside changes to watch (its
    // registry key; empty before discovery).
    UString ChangeNoticeKey() { return EQ ? EQ->CardKeyPath() : UString(); }
    // Reads the card's registry (no click, no level changed): its levels, or false when the
    // readout failed.
    bool ReadCardLevels(TLevels& levels);
    // Dispatches the main thread's pending messages, inside a command only (the door calls
    // it at every command's end).
    void PumpMessages();

    void UpdateEQ();
    void ResetEQ();

    // The bridge, from the first discovery on (null before Start).
    std::unique_ptr<TAsusEq> EQ;
    // Creates the bridge and runs one discovery, as Start's first attempt (tests).
    TEqStatus Discover();
    // Position by band, as the original program's sliders held it (−5 … 5).
    int Position(std::size_t band) const { return fPositions[band]; }

private:
    // Stores the position and drives the band to position × −4, inside a slider section.
    void DriveBand(std::size_t band, int position);

    TCardServices fServices;
    std::array<int, kBandCount> fPositions{};
};

}  // namespace orv
