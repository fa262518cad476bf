// Named equalizer curves, kept in a file of their own beside the settings file. Every
// change is written at once, through a new file renamed over the old one, so a failed save
// never loses the presets already there. Safe to use from any thread. The app's: the web
// remote, the tray and whatever applies them next use this one store.
#pragma once

#include "app/EqDoor.h"
#include "platform/PresetName.h"
#include "platform/FileBytes.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

inline constexpr std::size_t kMaxPresets = 100;

struct TPreset {
    std::string name;
    TLevels levels{};
    // Its own hotkey as written ("Ctrl+Alt+1", see app/Hotkeys.h); "" none. Set in the
    // Hotkeys dialog; a new curve saved under the same name keeps it.
    std::string hotkey;
    // The preamp in dB it was saved with, where the equalizer had one. None (a preset saved
    // on the card, or before preamps) applies as 0 dB where there is a preamp.
    std::optional<double> preamp;
};

// A name a preset may have been stored under: 1 to 64 characters of UTF-8, no control
// character, no "/" (what older versions accepted, so their presets stay loadable). A new
// name follows the stricter CheckPresetName.
bool ValidPresetName(std::string_view name);
// A JSON integer from `min` to `max`, judged as the number it is: an unsigned one past
// INT64_MAX is out of range, never read as a negative. nullopt for anything else.
std::optional<std::int64_t> JsonInteger(const nlohmann::json& value, std::int64_t min, std::int64_t max);
// Ten integers −5…5, 30 Hz first; nullopt for anything else.
std::optional<TLevels> LevelsFromJson(const nlohmann::json& value);

// A presets file as read: the presets taken, and what could not be taken, kept as written
// so that a write puts it back unchanged.
struct TPresetsFile {
    std::vector<TPreset> presets;  // in PresetNameLess order
    struct TKept {
        std::string raw;  // the entry's text, byte for byte
        std::string why;  // "entry 3 (\"Bass\"): its levels are not ten integers from -5 to 5"
    };
    std::vector<TKept> kept;          // in the file's order
    std::vector<std::string> others;  // members beside "presets" ("\"key\": value"), as written
};

class TPresetStore {
public:
    // `path`: the presets file; read at once (a missing file is no preset; a file that
    // cannot be read or parsed is kept as it is and never written over; an entry that cannot
    // be taken is kept as written). The new files an interrupted write left are removed.
    explicit TPresetStore(std::filesystem::path path);

    // RulesNotFollowed: the rules could not be written, so the rename or delete was undone;
    // RulesBehind: the presets changed and the rules could not follow, nor could the presets
    // be put back.
    enum class TResult { Done, NotFound, Full, Exists, WriteFailed, Unreadable, RulesNotFollowed, RulesBehind };

    // Every call reads the file again first when it changed since (an edit made outside the
    // program), and every write is made on top of what the file holds at that moment.
    std::vector<TPreset> List() const;  // in PresetNameLess order
    std::optional<TPreset> Find(const std::string& name) const;
    // What the user must hear about the file: that it cannot be read, or which of its entries
    // are kept unused and why. Empty when all is well.
    std::vector<std::string> Problems() const;
    // Adds, or replaces the curve and preamp of the preset of that name (its hotkey stays);
    // Full when kMaxPresets exist and `preset` is a new name. `onlyNew`: Exists rather than
    // replace one. `replaced`: set to whether a preset of that name was replaced.
    TResult Save(const TPreset& preset, bool onlyNew = false, bool* replaced = nullptr);
    // One write: each named preset gets its hotkey text ("" none); presets not named keep
    // theirs, names of no preset are ignored.
    TResult SetHotkeys(const std::vector<std::pair<std::string, std::string>>& keys);
    TResult Remove(const std::string& name);
    // One write: the curve keeps its levels under `to`. Exists when `to` names another preset.
    TResult Rename(const std::string& from, const std::string& to);

    // Called after a remove or a rename was written, outside the store's lock, on the thread
    // that made it: what names presets (the rules) follows; false when it could not (its file
    // not written), and the store undoes the change. Set once by the store's owner.
    std::function<bool(const std::string& name)> onRemoved;
    std::function<bool(const std::string& from, const std::string& to)> onRenamed;

    const std::filesystem::path& Path() const { return fPath; }
    // Counts the changes: what was planned from the presets (their hotkeys) is planned anew
    // when it moved on. Any thread.
    std::uint64_t Revision() const { return fRevision.load(); }

private:
    TResult Write(const std::vector<TPreset>& presets);  // under fMutex
    // Under fMutex: reads the file again when it changed since it was last read or written
    // (`compare`: by its bytes; else by its time and size alone).
    void Refresh(bool compare) const;
    void Load(const std::optional<std::string>& bytes) const;
    mutable std::atomic<std::uint64_t> fRevision{1};

    std::filesystem::path fPath;
    mutable std::mutex fMutex;
    // What the file held when last read or written, as taken; mutable: a read may refresh it.
    mutable TPresetsFile fFile;
    mutable bool fUnreadable = false;  // the file exists but could not be read: leave it alone
    mutable std::string fUnreadableWhy;
    mutable std::optional<std::string> fKnownBytes;  // nullopt: it could not be read
    mutable TFileStamp fStamp;
};

// The one order presets are listed in, everywhere (API, page, tray, client): letter case
// ignored (ASCII), runs of digits by their value ("Bulk 9" before "Bulk 89"), other characters
// by code point; names equal by that rule fall back to their bytes, so the order is total.
// web/page/app.js mirrors it in `presetNameCompare`.
int PresetNameCompare(std::string_view a, std::string_view b);
inline bool PresetNameLess(std::string_view a, std::string_view b) { return PresetNameCompare(a, b) < 0; }

// The file's text and back. nullopt: not a presets file. What a file kept unused goes back
// after the presets, as it was written.
std::string SerializePresets(const std::vector<TPreset>& presets, const std::vector<TPresetsFile::TKept>& kept = {},
                             const std::vector<std::string>& others = {});
std::optional<TPresetsFile> ParsePresetsFile(std::string_view text);
std::optional<std::vector<TPreset>> ParsePresets(std::string_view text);

}  // namespace orv
