#include "app/AutoPresets.h"

#include "app/Presets.h"
#include "platform/FileBytes.h"

#include <algorithm>
#include <utility>

namespace orv {

namespace {

char FoldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool OptionalBool(const nlohmann::json& object, const char* key, bool fallback, bool& out) {
    const auto it = object.find(key);
    if (it == object.end()) {
        out = fallback;
        return true;
    }
    if (!it->is_boolean()) return false;
    out = it->get<bool>();
    return true;
}

// One rule's object; `needProgram` false for the otherwise-preset.
std::optional<TPresetRule> RuleFromJson(const nlohmann::json& item, bool needProgram, std::string& error) {
    TPresetRule rule;
    if (!item.is_object()) {
        error = "a rule is an object: {\"program\":\"game.exe\",\"preset\":\"Games\"}";
        return std::nullopt;
    }
    if (needProgram) {
        const auto when = item.find("when");
        if (when != item.end()) {
            const std::string kind = when->is_string() ? when->get<std::string>() : std::string();
            if (kind == "playing") {
                rule.when = TRuleWhen::Playing;
            } else if (kind == "output") {
                rule.when = TRuleWhen::Output;
            } else if (kind != "front") {
                error = "\"when\" must be \"front\", \"playing\" or \"output\"";
                return std::nullopt;
            }
        }
        if (rule.when == TRuleWhen::Output) {
            const auto output = item.find("output");
            if (output == item.end() || !output->is_string() || !ValidOutputName(output->get<std::string>())) {
                error = "\"output\" must be an output's name or description: 1 to 100 characters, "
                        "without control characters";
                return std::nullopt;
            }
            rule.program = output->get<std::string>();
        } else {
            const auto program = item.find("program");
            if (program == item.end() || !program->is_string() || !ValidProgramName(program->get<std::string>())) {
                error = "\"program\" must be a program's file name (\"game.exe\"): 1 to 100 characters, "
                        "without control characters, \"/\", \"\\\" or \":\"";
                return std::nullopt;
            }
            rule.program = program->get<std::string>();
        }
    }
    const auto preset = item.find("preset");
    if (preset == item.end() || !preset->is_string() || !ValidPresetName(preset->get<std::string>())) {
        error = "\"preset\" must be a preset's name";
        return std::nullopt;
    }
    rule.preset = preset->get<std::string>();
    if (!OptionalBool(item, "on", true, rule.on)) {
        error = "\"on\" must be true or false";
        return std::nullopt;
    }
    return rule;
}

}  // namespace

namespace {

bool ValidName(std::string_view name, bool allowSeparators) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto byte = static_cast<unsigned char>(name[i]);
        if (byte < 0x20 || byte == 0x7F) return false;
        if (!allowSeparators && (byte == '/' || byte == '\\' || byte == ':')) return false;
        // U+0080…U+009F, the C1 controls, are C2 80…C2 9F in UTF-8.
        if (byte == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) < 0xA0) return false;
        if ((byte & 0xC0) != 0x80) ++chars;
    }
    return chars > 0 && chars <= kMaxProgramNameChars;
}

}  // namespace

bool ValidProgramName(std::string_view name) { return ValidName(name, false); }

bool ValidOutputName(std::string_view name) { return ValidName(name, true); }

bool SameProgram(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
    }
    return true;
}

bool RuleNames(const TPresetRule& rule, const TPlayingProgram& program) {
    if (rule.when != TRuleWhen::Playing) return false;
    return (!program.binary.empty() && SameProgram(rule.program, program.binary)) ||
           (!program.name.empty() && SameProgram(rule.program, program.name));
}

bool RuleNames(const TPresetRule& rule, const TPlaybackOutput& output) {
    if (rule.when != TRuleWhen::Output) return false;
    for (const std::string* name : {&output.name, &output.description, &output.route, &output.routeName}) {
        if (!name->empty() && SameProgram(rule.program, *name)) return true;
    }
    return false;
}

nlohmann::ordered_json RulesJson(const TPresetRules& rules) {
    nlohmann::ordered_json value = nlohmann::ordered_json::object();
    value["enabled"] = rules.enabled;
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const TPresetRule& rule : rules.rules) {
        nlohmann::ordered_json item = nlohmann::ordered_json::object();
        // The Windows program's rules are written as they always were.
        if (rule.when == TRuleWhen::Playing) item["when"] = "playing";
        if (rule.when == TRuleWhen::Output) {
            item["when"] = "output";
            item["output"] = rule.program;
        } else {
            item["program"] = rule.program;
        }
        item["preset"] = rule.preset;
        item["on"] = rule.on;
        list.push_back(std::move(item));
    }
    value["rules"] = std::move(list);
    if (rules.otherwise.preset.empty()) {
        value["otherwise"] = nullptr;
    } else {
        value["otherwise"] = {{"preset", rules.otherwise.preset}, {"on", rules.otherwise.on}};
    }
    return value;
}

std::optional<TPresetRules> RulesFromJson(const nlohmann::json& value, std::string& error) {
    if (!value.is_object()) {
        error = "the body must be a JSON object";
        return std::nullopt;
    }
    TPresetRules rules;
    if (!OptionalBool(value, "enabled", false, rules.enabled)) {
        error = "\"enabled\" must be true or false";
        return std::nullopt;
    }
    const auto list = value.find("rules");
    if (list == value.end() || !list->is_array()) {
        error = "\"rules\" must be a list of rules";
        return std::nullopt;
    }
    if (list->size() > kMaxPresetRules) {
        error = "there can be at most " + std::to_string(kMaxPresetRules) + " rules";
        return std::nullopt;
    }
    for (const auto& item : *list) {
        auto rule = RuleFromJson(item, true, error);
        if (!rule) return std::nullopt;
        rules.rules.push_back(std::move(*rule));
    }
    const auto otherwise = value.find("otherwise");
    if (otherwise != value.end() && !otherwise->is_null()) {
        auto rule = RuleFromJson(*otherwise, false, error);
        if (!rule) {
            error = "\"otherwise\": " + error + ", or null to leave the curve as it is";
            return std::nullopt;
        }
        rules.otherwise = std::move(*rule);
    }
    return rules;
}

// ---- TRuleEngine ----

std::optional<std::string> TRuleEngine::Poll(const std::optional<std::string>& front, const TPresetRules& rules,
                                             const std::function<bool(const std::string&)>& presetExists) {
    // No window, or the desktop: the last program keeps its place.
    if (!front || !rules.enabled) return std::nullopt;
    if (fFront && SameProgram(*fFront, *front)) return std::nullopt;  // a manual change holds
    fFront = *front;
    // A program whose name cannot be read is one that no rule names.
    if (!front->empty()) {
        for (const TPresetRule& rule : rules.rules) {
            if (rule.on && rule.when == TRuleWhen::Front && SameProgram(rule.program, *front) &&
                presetExists(rule.preset)) {
                return rule.preset;
            }
        }
    }
    const TPresetRule& otherwise = rules.otherwise;
    if (otherwise.on && !otherwise.preset.empty() && presetExists(otherwise.preset)) return otherwise.preset;
    return std::nullopt;
}

std::optional<std::string> TRuleEngine::Poll(const TPlayback& playback, const TPresetRules& rules,
                                             const std::function<bool(const std::string&)>& presetExists) {
    if (playback.output) fOutput = playback.output;
    if (!rules.enabled) return std::nullopt;
    std::size_t decided = kOtherwise;
    std::string why;
    for (std::size_t i = 0; i < rules.rules.size() && decided == kOtherwise; ++i) {
        const TPresetRule& rule = rules.rules[i];
        if (!rule.on || !presetExists(rule.preset)) continue;
        for (const TPlayingProgram& program : playback.programs) {
            if (RuleNames(rule, program)) {
                decided = i;
                why = rule.preset + ": " + (program.binary.empty() ? program.name : program.binary) + " is playing";
                break;
            }
        }
        if (decided == kOtherwise && fOutput && RuleNames(rule, *fOutput)) {
            decided = i;
            why = rule.preset + ": the output is " + (fOutput->description.empty() ? fOutput->name : fOutput->description);
        }
    }
    if (fDecided == decided) return std::nullopt;  // a manual change holds
    fDecided = decided;
    if (decided != kOtherwise) {
        fWhy = std::move(why);
        return rules.rules[decided].preset;
    }
    const TPresetRule& otherwise = rules.otherwise;
    if (otherwise.on && !otherwise.preset.empty() && presetExists(otherwise.preset)) {
        fWhy = otherwise.preset + ": no rule matches what plays";
        return otherwise.preset;
    }
    fWhy = "no rule matches what plays: the curve stays";
    return std::nullopt;
}

// ---- TAutoPresets ----

TAutoPresets::TAutoPresets(std::filesystem::path path, const TPresetStore& presets, TApply apply)
    : fPath(std::move(path)), fPresets(presets), fApply(std::move(apply)) {
    RemoveStaleTemporaries(fPath);
    std::lock_guard lock(fMutex);
    fStamp = FileStamp(fPath);
    Load(ReadFileBytes(fPath));
}

void TAutoPresets::Load(const std::optional<std::string>& bytes) const {
    fKnownBytes = bytes;
    fUnreadable = false;
    fUnreadableWhy.clear();
    // Whether they are on is the file's too: a file that cannot be read turns them off.
    fRules = {};
    if (!bytes) {
        fUnreadable = true;
        fUnreadableWhy = "it cannot be opened";
        return;
    }
    if (bytes->empty()) return;
    const auto doc = nlohmann::json::parse(*bytes, nullptr, false);
    std::string error;
    auto rules = doc.is_discarded() ? std::nullopt : RulesFromJson(doc, error);
    if (!rules) {
        fUnreadable = true;  // not ours to overwrite: someone may want it back
        fUnreadableWhy = doc.is_discarded() ? "it is not JSON" : error;
        return;
    }
    fRules = std::move(*rules);
}

bool TAutoPresets::Refresh(bool compare) const {
    const TFileStamp stamp = FileStamp(fPath);
    if (!compare && stamp == fStamp) return false;
    fStamp = stamp;
    const auto bytes = ReadFileBytes(fPath);
    if (bytes == fKnownBytes) return false;
    // Gone (or its folder moved away): nothing to take, and nothing is lost; a write puts it
    // back whole.
    if (!stamp.exists && bytes && bytes->empty()) return false;
    Load(bytes);
    return true;
}

std::vector<std::string> TAutoPresets::Problems() const {
    std::lock_guard lock(fMutex);
    Refresh(false);
    if (!fUnreadable) return {};
    return {fPath.filename().string() + " cannot be read (" + fUnreadableWhy +
            "): it is left as it is, and no rule can be saved until it is mended or moved away"};
}

TPresetRules TAutoPresets::Rules() const {
    std::lock_guard lock(fMutex);
    Refresh(false);
    return fRules;
}

bool TAutoPresets::Enabled() const {
    std::lock_guard lock(fMutex);
    Refresh(false);
    return fRules.enabled;
}

TAutoPresets::TResult TAutoPresets::Write(const TPresetRules& rules) {
    if (fUnreadable) return TResult::Unreadable;
    std::string text = RulesJson(rules).dump(2) + "\n";
    if (!ReplaceFile(fPath, text)) return TResult::WriteFailed;
    fKnownBytes = std::move(text);
    fStamp = FileStamp(fPath);
    return TResult::Done;
}

std::optional<std::string> TAutoPresets::MissingPreset(const TPresetRules& rules) const {
    const auto missing = [this](const TPresetRule& rule) {
        return rule.on && !rule.preset.empty() && !fPresets.Find(rule.preset);
    };
    for (const TPresetRule& rule : rules.rules) {
        if (missing(rule)) return rule.preset;
    }
    if (missing(rules.otherwise)) return rules.otherwise.preset;
    return std::nullopt;
}

TAutoPresets::TResult TAutoPresets::Replace(TPresetRules rules, std::optional<bool> enabled) {
    {
        std::lock_guard lock(fMutex);
        // The whole list is replaced: over an edit made outside that its sender never saw, no.
        if (Refresh(true)) {
            fEngine.Forget();
            return TResult::ChangedOutside;
        }
        rules.enabled = enabled.value_or(fRules.enabled);
        if (const TResult result = Write(rules); result != TResult::Done) return result;
        fRules = std::move(rules);
        fEngine.Forget();
    }
    Changed();
    Repoll();
    return TResult::Done;
}

TAutoPresets::TResult TAutoPresets::SetEnabled(bool enabled) {
    {
        std::lock_guard lock(fMutex);
        Refresh(true);
        if (fRules.enabled == enabled) return TResult::Done;
        TPresetRules next = fRules;
        next.enabled = enabled;
        if (const TResult result = Write(next); result != TResult::Done) return result;
        fRules = std::move(next);
        fEngine.Forget();  // turned on: the program in front gets its rule at the next poll
    }
    Changed();
    Repoll();
    return TResult::Done;
}

void TAutoPresets::Repoll() {
    // What plays is told when it changes, not polled: the rules as now written apply at once.
    TPlayback playback;
    {
        std::lock_guard lock(fMutex);
        if (fSource != TSource::Playback) return;
        playback = fPlayback;
    }
    Poll(playback);
}

bool TAutoPresets::PresetRenamed(const std::string& from, const std::string& to) {
    bool changed = false;
    {
        std::lock_guard lock(fMutex);
        Refresh(true);
        TPresetRules next = fRules;
        for (TPresetRule* rule = next.rules.data(); rule != next.rules.data() + next.rules.size(); ++rule) {
            if (rule->preset == from) rule->preset = to, changed = true;
        }
        if (next.otherwise.preset == from) next.otherwise.preset = to, changed = true;
        // Not written: the rules stay as they were, and the store undoes the rename.
        if (changed) {
            if (Write(next) != TResult::Done) return false;
            fRules = std::move(next);
        }
    }
    if (changed) Changed();
    return true;
}

bool TAutoPresets::PresetDeleted(const std::string& name) {
    bool changed = false;
    {
        std::lock_guard lock(fMutex);
        Refresh(true);
        TPresetRules next = fRules;
        for (TPresetRule& rule : next.rules) {
            if (rule.preset == name && rule.on) rule.on = false, changed = true;
        }
        if (next.otherwise.preset == name && next.otherwise.on) next.otherwise.on = false, changed = true;
        if (changed) {
            if (Write(next) != TResult::Done) return false;
            fRules = std::move(next);
        }
    }
    if (changed) Changed();
    return true;
}

void TAutoPresets::SetSourceAvailable(bool available) { SetSource(available ? TSource::Foreground : TSource::None); }

bool TAutoPresets::SourceAvailable() const { return Source() != TSource::None; }

void TAutoPresets::SetSource(TSource source) {
    std::lock_guard lock(fMutex);
    fSource = source;
}

TAutoPresets::TSource TAutoPresets::Source() const {
    std::lock_guard lock(fMutex);
    return fSource;
}

TAutoPresets::TPlaybackView TAutoPresets::PlaybackView() const {
    std::lock_guard lock(fMutex);
    return {fPlayback, fEngine.Why(), fSeenPrograms, fSeenOutputs};
}

std::optional<std::string> TAutoPresets::Front() const {
    std::lock_guard lock(fMutex);
    return fEngine.Front();
}

void TAutoPresets::Poll(const std::optional<std::string>& front) {
    std::optional<std::string> decision;
    {
        std::lock_guard lock(fMutex);
        Refresh(false);  // an edit of the file made outside applies from the next poll on
        const auto exists = [this](const std::string& name) { return fPresets.Find(name).has_value(); };
        decision = fEngine.Poll(front, fRules, exists);
        if (!Decided(decision)) return;
    }
    Start(*decision);
}

namespace {

// Moves `item` to the end of `seen` (the latest last), keeping at most kMaxSeen.
template <class T>
bool Seen(std::vector<T>& seen, const T& item) {
    const auto it = std::find(seen.begin(), seen.end(), item);
    if (it != seen.end() && it + 1 == seen.end()) return false;
    if (it != seen.end()) seen.erase(it);
    seen.push_back(item);
    if (seen.size() > kMaxSeen) seen.erase(seen.begin());
    return true;
}

}  // namespace

void TAutoPresets::Poll(const TPlayback& playback) {
    std::optional<std::string> decision;
    bool start = false;
    bool changed = false;
    {
        std::lock_guard lock(fMutex);
        const std::string whyBefore = fEngine.Why();
        if (playback != fPlayback) {
            changed = true;
            for (const TPlayingProgram& program : playback.programs) Seen(fSeenPrograms, program);
            if (playback.output) Seen(fSeenOutputs, *playback.output);
            fPlayback = playback;
        }
        Refresh(false);
        const auto exists = [this](const std::string& name) { return fPresets.Find(name).has_value(); };
        decision = fEngine.Poll(playback, fRules, exists);
        changed = changed || fEngine.Why() != whyBefore;
        start = Decided(decision);
    }
    if (start) Start(*decision);
    if (changed) Changed();
}

bool TAutoPresets::Decided(std::optional<std::string>& decision) {
    if (!decision) return false;
    if (fInFlight) {
        fWaiting = std::move(decision);
        return false;
    }
    fInFlight = true;
    return true;
}

void TAutoPresets::Start(const std::string& preset) {
    fApply(preset, [this, preset](bool applied) { Finished(preset, applied); });
}

void TAutoPresets::Finished(const std::string& preset, bool applied) {
    std::optional<std::string> next;
    {
        std::lock_guard lock(fMutex);
        next = std::move(fWaiting);
        fWaiting.reset();
        if (!next) fInFlight = false;
    }
    if (applied && onApplied) onApplied(preset);
    if (next) Start(*next);
}

void TAutoPresets::Changed() {
    if (onChanged) onChanged();
}

}  // namespace orv
