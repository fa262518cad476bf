// Presets that follow the program in front: ordered rules "when PROGRAM.exe is in front,
// apply PRESET", plus what to do for any other program. The engine acts only when the
// program in front changes, so a manual change (slider, page, client, hotkey) holds until
// then, and bringing the same program back applies its rule again. A rule is a command
// source like any other: what it decides goes through the door as an ApplyPreset.
//
// The program in front comes from the platform (platform/Foreground.h). The Linux host on
// PipeWire goes by what plays instead (platform/Playback.h): "when PROGRAM is playing" and
// "when the output is OUTPUT", acting when the rule that matches changes. One rules file
// holds both kinds; a rule of the kind a host cannot see is kept, and does not apply there.
#pragma once

#include "platform/FileBytes.h"
#include "platform/Playback.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

class TPresetStore;

inline constexpr std::size_t kMaxPresetRules = 50;
inline constexpr std::size_t kMaxProgramNameChars = 100;
// The programs and outputs seen playing, offered when a rule is written: the latest ones.
inline constexpr std::size_t kMaxSeen = 20;
inline constexpr const char* kRulesFileName = "rules.json";

// What a rule goes by. The rules file's "when": absent (the Windows program's rules),
// "playing" or "output".
enum class TRuleWhen { Front, Playing, Output };

struct TPresetRule {
    // What the rule names, matched without regard to ASCII case: Front, an image name
    // ("game.exe"); Playing, a program's executable or the name it gives itself ("steam",
    // "Firefox"); Output, an output's name, description, or its port's description or name
    // ("Headphones", "analog-output-headphones").
    std::string program;
    std::string preset;
    // false: its preset was deleted. The rule stays in the list, visibly off, until the user
    // points it at another preset or removes it.
    bool on = true;
    TRuleWhen when = TRuleWhen::Front;
    bool operator==(const TPresetRule&) const = default;
};

struct TPresetRules {
    bool enabled = false;            // "Automatic presets", the tray's check mark
    std::vector<TPresetRule> rules;  // the first rule naming the program wins
    // For any program no rule names: a preset (`program` unused), or none (empty preset):
    // leave the curve as it is.
    TPresetRule otherwise{};
    bool operator==(const TPresetRules&) const = default;
};

// An image name as rules name it: 1 to 100 characters, no control character, no path
// separator or ':' (a name, not a path).
bool ValidProgramName(std::string_view name);
// Image names compare as Windows compares file names, for the ASCII letters at least.
bool SameProgram(std::string_view a, std::string_view b);
// An output as rules name it: 1 to 100 characters, no control character (names of outputs
// have ':' and '/' in them).
bool ValidOutputName(std::string_view name);
// Whether the rule names this program or this output.
bool RuleNames(const TPresetRule& rule, const TPlayingProgram& program);
bool RuleNames(const TPresetRule& rule, const TPlaybackOutput& output);

// The rules file's text and back (also the API's). nullopt: not a rules text; `error` says why.
nlohmann::ordered_json RulesJson(const TPresetRules& rules);
std::optional<TPresetRules> RulesFromJson(const nlohmann::json& value, std::string& error);

// The pure decision: which preset, if any, to apply for what the source saw at one poll.
class TRuleEngine {
public:
    // `front`: the image name of the program in front; "" a program whose name cannot be
    // read (elevated, ended); nullopt nothing to go by (no window, the desktop), which
    // changes nothing. A preset name when the program in front changed and a rule that is on
    // (or the otherwise-preset) names an existing preset; nullopt: leave the curve.
    std::optional<std::string> Poll(const std::optional<std::string>& front, const TPresetRules& rules,
                                     const std::function<bool(const std::string&)>& presetExists);
    // The same for what plays: the first rule, in the list's order, that names a program
    // playing or the output in use decides; when none does, the otherwise-preset. Acts when
    // the deciding rule changes, so a manual change holds until then. An output of nullopt
    // (between two links) keeps the last one.
    std::optional<std::string> Poll(const TPlayback& playback, const TPresetRules& rules,
                                    const std::function<bool(const std::string&)>& presetExists);
    // Forgets the program in front and the deciding rule: the next poll applies its rule as
    // if it had just come to the front (rules edited, rules turned on).
    void Forget() {
        fFront.reset();
        fDecided.reset();
    }
    const std::optional<std::string>& Front() const { return fFront; }
    // Why the last decision of Poll(TPlayback) went as it did ("Games: steam is playing");
    // empty before one.
    const std::string& Why() const { return fWhy; }

private:
    static constexpr std::size_t kOtherwise = static_cast<std::size_t>(-1);
    std::optional<std::string> fFront;  // as last seen; nullopt: not yet (or forgotten)
    std::optional<std::size_t> fDecided;  // the deciding rule's index, or kOtherwise
    std::optional<TPlaybackOutput> fOutput;  // the output as last known
    std::string fWhy;
};

// The rules of one program: kept in a file beside the presets (written at once, through a
// new file renamed over the old one), the engine, and the hand-off to the door. Safe to use
// from any thread; Poll from one thread at a time (the main thread's timer).
class TAutoPresets {
public:
    // Applies `preset` through the door, then calls `done` exactly once (on whichever thread
    // it ran): true when the preset is on the card.
    using TApply = std::function<void(const std::string& preset, std::function<void(bool applied)> done)>;

    TAutoPresets(std::filesystem::path path, const TPresetStore& presets, TApply apply);

    // ChangedOutside: the file was changed outside the program since it was read; it is read
    // again, and what was asked is not written over it.
    enum class TResult { Done, WriteFailed, Unreadable, ChangedOutside };

    TPresetRules Rules() const;
    // Replaces the list and the otherwise-preset; `enabled` too when given. The program in
    // front is forgotten: its rule (as now written) applies at the next poll.
    TResult Replace(TPresetRules rules, std::optional<bool> enabled);
    // The first preset a rule that is on names and that does not exist; nullopt when there is
    // none. A rule that is off may keep a deleted preset's name, as the list shows it.
    std::optional<std::string> MissingPreset(const TPresetRules& rules) const;
    TResult SetEnabled(bool enabled);
    bool Enabled() const;

    // The presets changed under the rules: a rename is followed, a delete switches the rules
    // naming it off (kept in the list, visibly). false: rules name it and could not be
    // written, and they are left as they were.
    bool PresetRenamed(const std::string& from, const std::string& to);
    bool PresetDeleted(const std::string& name);
    // What the user must hear about the rules file (that it cannot be read); empty when well.
    std::vector<std::string> Problems() const;

    // Whether a program in front can be known here at all (the platform says so at start).
    void SetSourceAvailable(bool available);
    bool SourceAvailable() const;
    // What the rules go by here: nothing, the program in front, or what plays.
    enum class TSource { None, Foreground, Playback };
    void SetSource(TSource source);
    TSource Source() const;
    // The program in front as last seen ("" unknown); nullopt: none yet.
    std::optional<std::string> Front() const;

    // One poll of the source. While an applied preset is still on its way through the door,
    // a newer decision waits and replaces any older one waiting: rapid switching ends on the
    // last program's preset, with no pile of commands behind it.
    void Poll(const std::optional<std::string>& front);
    // The same, for what plays (the Linux host); tells the live clients when it changed.
    void Poll(const TPlayback& playback);

    // What plays as last polled, why the rules did what they did last, and the programs
    // and outputs seen so far (the latest kMaxSeen of each), for the page.
    struct TPlaybackView {
        TPlayback playback;
        std::string why;
        std::vector<TPlayingProgram> programs;
        std::vector<TPlaybackOutput> outputs;
    };
    TPlaybackView PlaybackView() const;

    // After a rule applied a preset (the door has run it): the notification, the tray tip.
    std::function<void(const std::string& preset)> onApplied;
    // After the rules or their state changed (any thread): the page's live clients.
    std::function<void()> onChanged;

    const std::filesystem::path& Path() const { return fPath; }

private:
    TResult Write(const TPresetRules& rules);  // under fMutex
    // Under fMutex: reads the file again when it changed since (`compare`: by its bytes, else
    // by its time and size); true when it had.
    bool Refresh(bool compare) const;
    void Load(const std::optional<std::string>& bytes) const;
    void Start(const std::string& preset);     // outside fMutex
    // Hands a decision on, under fMutex; true when Start is to run it now.
    bool Decided(std::optional<std::string>& decision);
    void Finished(const std::string& preset, bool applied);
    void Changed();
    void Repoll();  // outside fMutex

    std::filesystem::path fPath;
    const TPresetStore& fPresets;
    TApply fApply;
    mutable std::mutex fMutex;
    // As last read or written; mutable: a read may find the file changed and take it.
    mutable TPresetRules fRules;
    mutable bool fUnreadable = false;  // the file exists but could not be read: leave it alone
    mutable std::string fUnreadableWhy;
    mutable std::optional<std::string> fKnownBytes;
    mutable TFileStamp fStamp;
    TSource fSource = TSource::None;
    TPlayback fPlayback;
    std::vector<TPlayingProgram> fSeenPrograms;
    std::vector<TPlaybackOutput> fSeenOutputs;
    TRuleEngine fEngine;
    bool fInFlight = false;
    std::optional<std::string> fWaiting;  // the decision behind the one in flight
};

}  // namespace orv
