#include "app/Presets.h"

#include "platform/FileBytes.h"

#include <algorithm>

namespace orv {

namespace {

bool ByName(const TPreset& a, const TPreset& b) { return PresetNameLess(a.name, b.name); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
unsigned char Folded(char c) {
    return static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
}

// Decodes one code point; 0 bytes for invalid UTF-8 (overlong forms, surrogates, > U+10FFFF).
std::size_t DecodeUtf8(std::string_view text, std::size_t at, char32_t& cp) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char b0 = byte(at);
    std::size_t length;
    char32_t min;
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    } else if ((b0 & 0xE0) == 0xC0) {
        length = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (byte(at + i) & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return length;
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
        const std::size_t length = DecodeUtf8(name, at, cp);
        if (length == 0) return false;
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == U'/') return false;
        at += length;
        if (++chars > kMaxPresetNameChars) return false;
    }
    return chars > 0;
}

std::optional<TLevels> LevelsFromJson(const nlohmann::json& value) {
    if (!value.is_array() || value.size() != kBandCount) return std::nullopt;
    TLevels levels{};
    for (std::size_t band = 0; band < kBandCount; ++band) {
        const auto& level = value[band];
        if (!level.is_number_integer()) return std::nullopt;
        const auto v = level.get<std::int64_t>();
        if (v < kMinLevel || v > kMaxLevel) return std::nullopt;
        levels[band] = static_cast<int>(v);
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

std::string SerializePresets(const std::vector<TPreset>& presets) {
    // One preset a line: readable, and a diff shows which one changed.
    std::string text = "{\"presets\": [";
    for (std::size_t i = 0; i < presets.size(); ++i) {
        text += i == 0 ? "\n  " : ",\n  ";
        text += PresetLine(presets[i]);
    }
    return text + "\n]}\n";
}

std::optional<std::vector<TPreset>> ParsePresets(std::string_view text) {
    const auto doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
    const auto list = doc.find("presets");
    if (list == doc.end() || !list->is_array()) return std::nullopt;
    std::vector<TPreset> presets;
    for (const auto& item : *list) {
        // A preset that is not well formed is skipped; the others are kept.
        if (!item.is_object()) continue;
        const auto name = item.find("name");
        const auto levels = item.find("levels");
        if (name == item.end() || !name->is_string() || levels == item.end()) continue;
        const auto curve = LevelsFromJson(*levels);
        const std::string n = name->get<std::string>();
        if (!curve || !ValidPresetName(n)) continue;
        if (std::any_of(presets.begin(), presets.end(), [&](const TPreset& p) { return p.name == n; })) continue;
        // A hotkey that is no text is dropped; its text is checked when keys are registered.
        const auto hotkey = item.find("hotkey");
        // A preamp that is no number is dropped, as if there were none; one out of range is
        // limited to it, as a set would be.
        const auto preamp = item.find("preamp");
        presets.push_back({n, *curve, hotkey != item.end() && hotkey->is_string() ? hotkey->get<std::string>() : "",
                           preamp != item.end() && preamp->is_number()
                               ? std::optional(LimitPreamp(preamp->get<double>()))
                               : std::nullopt});
    }
    std::sort(presets.begin(), presets.end(), ByName);
    if (presets.size() > kMaxPresets) presets.resize(kMaxPresets);
    return presets;
}

TPresetStore::TPresetStore(std::filesystem::path path) : fPath(std::move(path)) {
    const auto bytes = ReadFileBytes(fPath);
    if (!bytes) {
        fUnreadable = true;
        return;
    }
    if (bytes->empty()) return;
    auto presets = ParsePresets(*bytes);
    if (!presets) {
        fUnreadable = true;  // not ours to overwrite: someone may want it back
        return;
    }
    fPresets = std::move(*presets);
}

std::vector<TPreset> TPresetStore::List() const {
    std::lock_guard lock(fMutex);
    return fPresets;
}

std::optional<TPreset> TPresetStore::Find(const std::string& name) const {
    std::lock_guard lock(fMutex);
    for (const auto& preset : fPresets) {
        if (preset.name == name) return preset;
    }
    return std::nullopt;
}

TPresetStore::TResult TPresetStore::Save(const TPreset& preset) {
    std::lock_guard lock(fMutex);
    std::vector<TPreset> next = fPresets;
    const auto it = std::lower_bound(next.begin(), next.end(), preset, ByName);
    if (it != next.end() && it->name == preset.name) {
        it->levels = preset.levels;
        it->preamp = preset.preamp;
    } else {
        if (next.size() >= kMaxPresets) return TResult::Full;
        next.insert(it, preset);
    }
    const TResult result = Write(next);
    if (result == TResult::Done) fPresets = std::move(next);
    return result;
}

TPresetStore::TResult TPresetStore::SetHotkeys(const std::vector<std::pair<std::string, std::string>>& keys) {
    std::lock_guard lock(fMutex);
    std::vector<TPreset> next = fPresets;
    for (const auto& key : keys) {
        const auto it = std::find_if(next.begin(), next.end(), [&](const TPreset& p) { return p.name == key.first; });
        if (it != next.end()) it->hotkey = key.second;
    }
    const TResult result = Write(next);
    if (result == TResult::Done) fPresets = std::move(next);
    return result;
}

TPresetStore::TResult TPresetStore::Remove(const std::string& name) {
    {
        std::lock_guard lock(fMutex);
        std::vector<TPreset> next = fPresets;
        const auto it = std::find_if(next.begin(), next.end(), [&](const TPreset& p) { return p.name == name; });
        if (it == next.end()) return TResult::NotFound;
        next.erase(it);
        if (const TResult result = Write(next); result != TResult::Done) return result;
        fPresets = std::move(next);
    }
    if (onRemoved) onRemoved(name);
    return TResult::Done;
}

TPresetStore::TResult TPresetStore::Rename(const std::string& from, const std::string& to) {
    {
        std::lock_guard lock(fMutex);
        std::vector<TPreset> next = fPresets;
        const auto it = std::find_if(next.begin(), next.end(), [&](const TPreset& p) { return p.name == from; });
        if (it == next.end()) return TResult::NotFound;
        if (from == to) return TResult::Done;
        if (std::any_of(next.begin(), next.end(), [&](const TPreset& p) { return p.name == to; })) {
            return TResult::Exists;
        }
        it->name = to;
        std::sort(next.begin(), next.end(), ByName);
        if (const TResult result = Write(next); result != TResult::Done) return result;
        fPresets = std::move(next);
    }
    if (onRenamed) onRenamed(from, to);
    return TResult::Done;
}

TPresetStore::TResult TPresetStore::Write(const std::vector<TPreset>& presets) {
    if (fUnreadable) return TResult::Unreadable;
    if (!ReplaceFile(fPath, SerializePresets(presets))) return TResult::WriteFailed;
    ++fRevision;
    return TResult::Done;
}

}  // namespace orv
