#include "app/Presets.h"

#include "platform/FileBytes.h"
#include "platform/TextFile.h"

#include <algorithm>

namespace orv {

namespace {

bool ByName(const TPreset& a, const TPreset& b) { return PresetNameLess(a.name, b.name); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
unsigned char Folded(char c) {
    return static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
}

// A preset as the file keeps it, keys in this order.
std::string PresetLine(const TPreset& preset) {
    nlohmann::ordered_json value = nlohmann::ordered_json::object();
    value["name"] = preset.name;
    value["levels"] = preset.levels;
    // Only where there is one: a file of presets without preamps is written as before.
    if (preset.preamp) value["preamp"] = *preset.preamp;
    if (!preset.hotkey.empty()) value["hotkey"] = preset.hotkey;
    return value.dump();
}

}  // namespace

bool ValidPresetName(std::string_view name) {
    std::size_t chars = 0;
    for (std::size_t at = 0; at < name.size();) {
        char32_t cp = 0;
        const std::size_t length = DecodeUtf8At(name, at, cp);
        if (length == 0) return false;
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == U'/') return false;
        at += length;
        if (++chars > kMaxPresetNameChars) return false;
    }
    return chars > 0;
}

std::optional<std::int64_t> JsonInteger(const nlohmann::json& value, std::int64_t min, std::int64_t max) {
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (max < 0 || v > static_cast<std::uint64_t>(max)) return std::nullopt;
        const auto s = static_cast<std::int64_t>(v);
        return s < min ? std::nullopt : std::optional(s);
    }
    if (!value.is_number_integer()) return std::nullopt;
    const auto v = value.get<std::int64_t>();
    if (v < min || v > max) return std::nullopt;
    return v;
}

std::optional<TLevels> LevelsFromJson(const nlohmann::json& value) {
    if (!value.is_array() || value.size() != kBandCount) return std::nullopt;
    TLevels levels{};
    for (std::size_t band = 0; band < kBandCount; ++band) {
        const auto v = JsonInteger(value[band], kMinLevel, kMaxLevel);
        if (!v) return std::nullopt;
        levels[band] = static_cast<int>(*v);
    }
    return levels;
}

int PresetNameCompare(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (IsDigit(a[i]) && IsDigit(b[j])) {
            // Compare the runs' values without converting them: no overflow on long runs.
            while (i < a.size() && a[i] == '0') ++i;
            while (j < b.size() && b[j] == '0') ++j;
            std::size_t ei = i, ej = j;
            while (ei < a.size() && IsDigit(a[ei])) ++ei;
            while (ej < b.size() && IsDigit(b[ej])) ++ej;
            if (ei - i != ej - j) return ei - i < ej - j ? -1 : 1;
            if (const int c = a.substr(i, ei - i).compare(b.substr(j, ej - j)); c != 0) return c < 0 ? -1 : 1;
            i = ei;
            j = ej;
            continue;
        }
        // UTF-8 byte order is code point order, so bytes compare as the characters would.
        const unsigned char ca = Folded(a[i]), cb = Folded(b[j]);
        if (ca != cb) return ca < cb ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size() || j < b.size()) return i < a.size() ? 1 : -1;
    const int c = a.compare(b);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

std::string SerializePresets(const std::vector<TPreset>& presets, const std::vector<TPresetsFile::TKept>& kept,
                             const std::vector<std::string>& others) {
    // One preset a line: readable, and a diff shows which one changed.
    std::string text = "{\"presets\": [";
    bool first = true;
    const auto item = [&](const std::string& line) {
        text += first ? "\n  " : ",\n  ";
        text += line;
        first = false;
    };
    for (const auto& preset : presets) item(PresetLine(preset));
    for (const auto& entry : kept) item(entry.raw);
    text += "\n]";
    for (const auto& member : others) text += ",\n" + member;
    return text + "}\n";
}

namespace {

// The raw text of a JSON document that nlohmann has already taken as valid: where each value
// ends, so that the entries it cannot take are kept exactly as written.
class TRawJson {
public:
    explicit TRawJson(std::string_view text) : fText(text) {}
    std::size_t Space(std::size_t at) const {
        while (at < fText.size() && (fText[at] == ' ' || fText[at] == '\t' || fText[at] == '\n' || fText[at] == '\r')) ++at;
        return at;
    }
    // The end of the value that starts at `at`.
    std::size_t SkipValue(std::size_t at) const {
        if (at >= fText.size()) return at;
        const char c = fText[at];
        if (c == '"') return SkipString(at);
        if (c == '{' || c == '[') {
            int depth = 0;
            while (at < fText.size()) {
                const char d = fText[at];
                if (d == '"') {
                    at = SkipString(at);
                    continue;
                }
                if (d == '{' || d == '[') ++depth;
                if (d == '}' || d == ']') {
                    if (--depth == 0) return at + 1;
                }
                ++at;
            }
            return at;
        }
        while (at < fText.size() && fText[at] != ',' && fText[at] != '}' && fText[at] != ']' && fText[at] != ' ' &&
               fText[at] != '\t' && fText[at] != '\n' && fText[at] != '\r') {
            ++at;
        }
        return at;
    }
    std::size_t SkipString(std::size_t at) const {
        for (++at; at < fText.size(); ++at) {
            if (fText[at] == '\\') ++at;
            else if (fText[at] == '"') return at + 1;
        }
        return at;
    }
    std::string_view Text(std::size_t from, std::size_t to) const { return fText.substr(from, to - from); }
    char At(std::size_t at) const { return at < fText.size() ? fText[at] : '\0'; }

private:
    std::string_view fText;
};

// The top object's members as (key, value's text, member's text), in the file's order.
struct TRawMember {
    std::string key;
    std::string_view value;
    std::string_view member;
};
std::vector<TRawMember> RawMembers(const TRawJson& raw, std::size_t at) {
    std::vector<TRawMember> members;
    at = raw.Space(at);
    if (raw.At(at) != '{') return members;
    at = raw.Space(at + 1);
    while (raw.At(at) == '"') {
        const std::size_t keyStart = at;
        const std::size_t keyEnd = raw.SkipString(at);
        const auto key = nlohmann::json::parse(raw.Text(keyStart, keyEnd), nullptr, false);
        at = raw.Space(raw.Space(keyEnd) + 1);  // past ':'
        const std::size_t valueEnd = raw.SkipValue(at);
        members.push_back({key.is_string() ? key.get<std::string>() : std::string(), raw.Text(at, valueEnd),
                           raw.Text(keyStart, valueEnd)});
        at = raw.Space(valueEnd);
        if (raw.At(at) != ',') break;
        at = raw.Space(at + 1);
    }
    return members;
}

std::vector<std::string_view> RawElements(const TRawJson& raw, std::string_view array, std::size_t offset) {
    std::vector<std::string_view> elements;
    std::size_t at = raw.Space(offset + 1);
    const std::size_t end = offset + array.size();
    while (at < end && raw.At(at) != ']') {
        const std::size_t valueEnd = raw.SkipValue(at);
        elements.push_back(raw.Text(at, valueEnd));
        at = raw.Space(valueEnd);
        if (raw.At(at) != ',') break;
        at = raw.Space(at + 1);
    }
    return elements;
}

// Why an entry cannot be taken as a preset; "" when it can.
std::string WhyNotTaken(const nlohmann::json& item, const std::vector<TPreset>& taken) {
    if (!item.is_object()) return "it is not a preset (an object with a name and ten levels)";
    const auto name = item.find("name");
    if (name == item.end() || !name->is_string()) return "it has no name";
    if (!ValidPresetName(name->get<std::string>())) return "its name is not one a preset can have";
    const auto levels = item.find("levels");
    if (levels == item.end() || !LevelsFromJson(*levels)) return "its levels are not ten integers from -5 to 5";
    const std::string n = name->get<std::string>();
    if (std::any_of(taken.begin(), taken.end(), [&](const TPreset& p) { return p.name == n; })) {
        return "a preset of that name comes before it";
    }
    const auto hotkey = item.find("hotkey");
    if (hotkey != item.end() && !hotkey->is_string()) return "its hotkey is not text";
    const auto preamp = item.find("preamp");
    if (preamp != item.end() && !preamp->is_number()) return "its preamp is not a number";
    for (const auto& field : item.items()) {
        if (field.key() != "name" && field.key() != "levels" && field.key() != "hotkey" && field.key() != "preamp") {
            return "it has a field \"" + field.key() + "\" that this version does not know";
        }
    }
    if (taken.size() >= kMaxPresets) return "there are " + std::to_string(kMaxPresets) + " presets before it";
    return "";
}

}  // namespace

std::optional<TPresetsFile> ParsePresetsFile(std::string_view text) {
    const auto doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
    const auto list = doc.find("presets");
    if (list == doc.end() || !list->is_array()) return std::nullopt;

    // The raw text beside the values: what is not taken goes back as it was.
    const TRawJson raw(text);
    std::size_t at = 0;
    if (text.substr(0, 3) == "\xEF\xBB\xBF") at = 3;
    const auto members = RawMembers(raw, at);
    std::vector<std::string_view> elements;
    TPresetsFile file;
    for (const TRawMember& member : members) {
        if (member.key == "presets") {
            elements = RawElements(raw, member.value, static_cast<std::size_t>(member.value.data() - text.data()));
        }
    }
    for (const TRawMember& member : members) {
        if (member.key != "presets") file.others.emplace_back(member.member);
    }
    // The raw reading must agree with the parser's, or it cannot be trusted to keep anything.
    if (elements.size() != list->size() || members.size() != doc.size()) return std::nullopt;

    std::vector<TPreset> taken;
    for (std::size_t i = 0; i < list->size(); ++i) {
        const auto& item = (*list)[i];
        const std::string why = WhyNotTaken(item, taken);
        if (!why.empty()) {
            std::string which = "entry " + std::to_string(i + 1);
            if (item.is_object() && item.contains("name") && item["name"].is_string()) {
                which += " (" + nlohmann::json(item["name"]).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ")";
            }
            file.kept.push_back({std::string(elements[i]), which + ": " + why});
            continue;
        }
        const auto hotkey = item.find("hotkey");
        // A preamp out of range is limited to it, as a set would be.
        const auto preamp = item.find("preamp");
        taken.push_back({item["name"].get<std::string>(), *LevelsFromJson(item["levels"]),
                         hotkey != item.end() ? hotkey->get<std::string>() : "",
                         preamp != item.end() ? std::optional(LimitPreamp(preamp->get<double>())) : std::nullopt});
    }
    std::sort(taken.begin(), taken.end(), ByName);
    file.presets = std::move(taken);
    return file;
}

std::optional<std::vector<TPreset>> ParsePresets(std::string_view text) {
    auto file = ParsePresetsFile(text);
    if (!file) return std::nullopt;
    return std::move(file->presets);
}

TPresetStore::TPresetStore(std::filesystem::path path) : fPath(std::move(path)) {
    RemoveStaleTemporaries(fPath);
    std::lock_guard lock(fMutex);
    fStamp = FileStamp(fPath);
    Load(ReadFileBytes(fPath));
}

void TPresetStore::Load(const std::optional<std::string>& bytes) const {
    fKnownBytes = bytes;
    fFile = {};
    fUnreadable = false;
    fUnreadableWhy.clear();
    if (!bytes) {
        fUnreadable = true;
        fUnreadableWhy = "it cannot be opened";
        return;
    }
    if (bytes->empty()) return;
    auto file = ParsePresetsFile(*bytes);
    if (!file) {
        fUnreadable = true;  // not ours to overwrite: someone may want it back
        fUnreadableWhy = "it is not a presets file";
        return;
    }
    fFile = std::move(*file);
}

void TPresetStore::Refresh(bool compare) const {
    const TFileStamp stamp = FileStamp(fPath);
    if (!compare && stamp == fStamp) return;
    fStamp = stamp;
    const auto bytes = ReadFileBytes(fPath);
    if (bytes == fKnownBytes) return;
    // Gone (or its folder moved away): nothing to take, and nothing is lost; a write puts it
    // back whole.
    if (!stamp.exists && bytes && bytes->empty()) return;
    // Changed outside the program: what it holds now is what there is.
    Load(bytes);
    ++fRevision;
}

std::vector<std::string> TPresetStore::Problems() const {
    std::lock_guard lock(fMutex);
    Refresh(false);
    const std::string file = fPath.filename().string();
    std::vector<std::string> problems;
    if (fUnreadable) {
        problems.push_back(file + " cannot be read (" + fUnreadableWhy +
                           "): it is left as it is, and no preset can be saved until it is mended or moved away");
    }
    for (const auto& kept : fFile.kept) {
        problems.push_back(file + ": " + kept.why + "; it is kept in the file as written, but not offered");
    }
    return problems;
}

std::vector<TPreset> TPresetStore::List() const {
    std::lock_guard lock(fMutex);
    Refresh(false);
    return fFile.presets;
}

std::optional<TPreset> TPresetStore::Find(const std::string& name) const {
    std::lock_guard lock(fMutex);
    Refresh(false);
    for (const auto& preset : fFile.presets) {
        if (preset.name == name) return preset;
    }
    return std::nullopt;
}

TPresetStore::TResult TPresetStore::Save(const TPreset& preset, bool onlyNew, bool* replaced) {
    std::lock_guard lock(fMutex);
    Refresh(true);
    std::vector<TPreset> next = fFile.presets;
    const auto it = std::lower_bound(next.begin(), next.end(), preset, ByName);
    const bool exists = it != next.end() && it->name == preset.name;
    if (replaced) *replaced = exists;
    if (exists) {
        if (onlyNew) return TResult::Exists;
        it->levels = preset.levels;
        it->preamp = preset.preamp;
    } else {
        if (next.size() >= kMaxPresets) return TResult::Full;
        next.insert(it, preset);
    }
    return Write(next);
}

TPresetStore::TResult TPresetStore::SetHotkeys(const std::vector<std::pair<std::string, std::string>>& keys) {
    std::lock_guard lock(fMutex);
    Refresh(true);
    std::vector<TPreset> next = fFile.presets;
    for (const auto& key : keys) {
        const auto it = std::find_if(next.begin(), next.end(), [&](const TPreset& p) { return p.name == key.first; });
        if (it != next.end()) it->hotkey = key.second;
    }
    return Write(next);
}

TPresetStore::TResult TPresetStore::Remove(const std::string& name) {
    TPreset removed;
    {
        std::lock_guard lock(fMutex);
        Refresh(true);
        if (fUnreadable) return TResult::Unreadable;
        std::vector<TPreset> next = fFile.presets;
        const auto it = std::find_if(next.begin(), next.end(), [&](const TPreset& p) { return p.name == name; });
        if (it == next.end()) return TResult::NotFound;
        removed = *it;
        next.erase(it);
        if (const TResult result = Write(next); result != TResult::Done) return result;
    }
    if (!onRemoved || onRemoved(name)) return TResult::Done;
    // The rules still name it as on: it comes back, unless a preset of its name came since.
    std::lock_guard lock(fMutex);
    Refresh(true);
    std::vector<TPreset> next = fFile.presets;
    const auto it = std::lower_bound(next.begin(), next.end(), removed, ByName);
    if (it != next.end() && it->name == name) return TResult::RulesBehind;
    next.insert(it, removed);
    return Write(next) == TResult::Done ? TResult::RulesNotFollowed : TResult::RulesBehind;
}

TPresetStore::TResult TPresetStore::Rename(const std::string& from, const std::string& to) {
    {
        std::lock_guard lock(fMutex);
        Refresh(true);
        if (fUnreadable) return TResult::Unreadable;
        std::vector<TPreset> next = fFile.presets;
        const auto it = std::find_if(next.begin(), next.end(), [&](const TPreset& p) { return p.name == from; });
        if (it == next.end()) return TResult::NotFound;
        if (from == to) return TResult::Done;
        if (std::any_of(next.begin(), next.end(), [&](const TPreset& p) { return p.name == to; })) {
            return TResult::Exists;
        }
        it->name = to;
        std::sort(next.begin(), next.end(), ByName);
        if (const TResult result = Write(next); result != TResult::Done) return result;
    }
    if (!onRenamed || onRenamed(from, to)) return TResult::Done;
    // The rules still name the old name: the preset takes it back.
    std::lock_guard lock(fMutex);
    Refresh(true);
    std::vector<TPreset> next = fFile.presets;
    const auto it = std::find_if(next.begin(), next.end(), [&](const TPreset& p) { return p.name == to; });
    if (it == next.end() ||
        std::any_of(next.begin(), next.end(), [&](const TPreset& p) { return p.name == from; })) {
        return TResult::RulesBehind;
    }
    it->name = from;
    std::sort(next.begin(), next.end(), ByName);
    return Write(next) == TResult::Done ? TResult::RulesNotFollowed : TResult::RulesBehind;
}

TPresetStore::TResult TPresetStore::Write(const std::vector<TPreset>& presets) {
    if (fUnreadable) return TResult::Unreadable;
    std::string text = SerializePresets(presets, fFile.kept, fFile.others);
    if (!ReplaceFile(fPath, text)) return TResult::WriteFailed;
    fFile.presets = presets;
    fKnownBytes = std::move(text);
    fStamp = FileStamp(fPath);
    ++fRevision;
    return TResult::Done;
}

}  // namespace orv
