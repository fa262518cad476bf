#include "app/Hotkeys.h"

#include "app/Presets.h"
#include "app/unMyTools.h"

#include <algorithm>
#include <charconv>
#include <map>

namespace orv {

namespace {

struct TKeyName {
    unsigned key;
    const char* name;
};

// The keys with a name of their own besides letters, digits and F1…F24. The punctuation keys
// are named by what they print on a US keyboard.
constexpr TKeyName kKeyNames[] = {
    {0x08, "Backspace"},   {0x09, "Tab"},         {0x0D, "Enter"},        {0x13, "Pause"},
    {0x14, "CapsLock"},    {0x1B, "Esc"},         {0x20, "Space"},        {0x21, "PageUp"},
    {0x22, "PageDown"},    {0x23, "End"},         {0x24, "Home"},         {0x25, "Left"},
    {0x26, "Up"},          {0x27, "Right"},       {0x28, "Down"},         {0x2C, "PrintScreen"},
    {0x2D, "Insert"},      {0x2E, "Delete"},      {0x6A, "NumMultiply"},  {0x6B, "NumAdd"},
    {0x6D, "NumSubtract"}, {0x6E, "NumDecimal"},  {0x6F, "NumDivide"},    {0x90, "NumLock"},
    {0x91, "ScrollLock"},  {0xAD, "VolumeMute"},  {0xAE, "VolumeDown"},   {0xAF, "VolumeUp"},
    {0xB0, "MediaNext"},   {0xB1, "MediaPrevious"}, {0xB2, "MediaStop"},  {0xB3, "MediaPlayPause"},
    {0xBA, ";"},           {0xBB, "="},           {0xBC, ","},            {0xBD, "-"},
    {0xBE, "."},           {0xBF, "/"},           {0xC0, "`"},            {0xDB, "["},
    {0xDC, "\\"},          {0xDD, "]"},           {0xDE, "'"},
};

struct TModifierName {
    unsigned bit;
    const char* name;
};
constexpr TModifierName kModifierNames[] = {
    {kHotkeyCtrl, "Ctrl"}, {kHotkeyAlt, "Alt"}, {kHotkeyShift, "Shift"}, {kHotkeyWin, "Win"}};

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameWord(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return Lower(x) == Lower(y);
           });
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// "F" + std::to_string(n) written as an append: GCC 12 warns (-Wrestrict) on a literal plus
// a temporary string at -O2, a false positive known in that compiler.
std::string Numbered(const char* prefix, unsigned number) {
    std::string name(prefix);
    name += std::to_string(number);
    return name;
}

std::string KeyName(unsigned key) {
    if ((key >= '0' && key <= '9') || (key >= 'A' && key <= 'Z')) return std::string(1, static_cast<char>(key));
    if (key >= 0x60 && key <= 0x69) return Numbered("Num", key - 0x60);
    if (key >= 0x70 && key <= 0x87) return Numbered("F", key - 0x70 + 1);
    for (const auto& entry : kKeyNames) {
        if (entry.key == key) return entry.name;
    }
    return "Key#" + std::to_string(key);
}

std::optional<unsigned> Number(std::string_view digits) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

std::optional<unsigned> KeyFromName(std::string_view name) {
    if (name.size() == 1) {
        const char c = name[0];
        if (c >= '0' && c <= '9') return static_cast<unsigned>(c);
        if (Lower(c) >= 'a' && Lower(c) <= 'z') return static_cast<unsigned>(Lower(c) - 'a' + 'A');
    }
    for (const auto& entry : kKeyNames) {
        if (SameWord(name, entry.name)) return entry.key;
    }
    // Num0…Num9 and F1…F24: a name, then a number written without leading zeros.
    const auto numbered = [&](std::string_view prefix, unsigned low, unsigned high) -> std::optional<unsigned> {
        if (name.size() <= prefix.size() || !SameWord(name.substr(0, prefix.size()), prefix)) return std::nullopt;
        const std::string_view digits = name.substr(prefix.size());
        const auto n = Number(digits);
        if (!n || (digits.size() > 1 && digits[0] == '0') || *n < low || *n > high) return std::nullopt;
        return n;
    };
    if (const auto n = numbered("Num", 0, 9)) return 0x60 + *n;
    if (const auto n = numbered("F", 1, 24)) return 0x70 + *n - 1;
    if (name.size() > 4 && SameWord(name.substr(0, 4), "Key#")) {
        const auto code = Number(name.substr(4));
        if (code && *code >= 1 && *code <= 254) return *code;
    }
    return std::nullopt;
}

// Appended rather than concatenated, for the same warning as Numbered.
std::string Quoted(std::string_view text) {
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted += '"';
    quoted += text;
    quoted += '"';
    return quoted;
}

}  // namespace

std::string HotkeyText(const THotkey& key) {
    if (key.Empty()) return "";
    std::string text;
    for (const auto& modifier : kModifierNames) {
        if (key.modifiers & modifier.bit) text += std::string(modifier.name) + "+";
    }
    return text + KeyName(key.key);
}

std::optional<THotkey> ParseHotkey(std::string_view text) {
    text = Trimmed(text);
    if (text.empty()) return THotkey{};
    THotkey result;
    for (;;) {
        const std::size_t plus = text.find('+');
        const std::string_view word = Trimmed(text.substr(0, plus));
        if (plus == std::string_view::npos) {
            const auto key = KeyFromName(word);
            if (!key) return std::nullopt;
            result.key = *key;
            return result;
        }
        const auto modifier = std::find_if(std::begin(kModifierNames), std::end(kModifierNames),
                                           [&](const TModifierName& m) { return SameWord(word, m.name); });
        if (modifier == std::end(kModifierNames) || (result.modifiers & modifier->bit)) return std::nullopt;
        result.modifiers |= modifier->bit;
        text.remove_prefix(plus + 1);
    }
}

THotkeySettings ReadHotkeySettings(IIniFile& ini) {
    THotkeySettings settings;
    for (std::size_t i = 0; i < kSettingsHotkeys; ++i) {
        settings.keys[i] = ToUtf8(ini.ReadString(kHotkeysSection, kHotkeyActions[i].iniKey, u""));
    }
    settings.notify = StrToIntDef(ini.ReadString(kHotkeysSection, kNotifyKey, u""), 0) != 0;
    return settings;
}

void WriteHotkeySettings(IIniFile& ini, const THotkeySettings& settings) {
    for (std::size_t i = 0; i < kSettingsHotkeys; ++i) {
        ini.WriteString(kHotkeysSection, kHotkeyActions[i].iniKey, FromUtf8(settings.keys[i]));
    }
    ini.WriteString(kHotkeysSection, kNotifyKey, settings.notify ? u"1" : u"0");
    ini.UpdateFile();
}

std::string HotkeyBindingPlace(const THotkeyBinding& binding) {
    if (binding.action == THotkeyAction::Preset) {
        return "the preset " + Quoted(binding.preset) + " (its entry in the presets file)";
    }
    for (const auto& row : kHotkeyActions) {
        if (row.action == binding.action) {
            return Quoted(row.label) + " ([Hotkeys] " + ToUtf8(row.iniKey) + " in the settings file)";
        }
    }
    return "?";
}

THotkeyPlan PlanHotkeys(const THotkeySettings& settings, const std::vector<TPreset>& presets) {
    THotkeyPlan plan;
    std::map<THotkey, std::size_t> taken;  // combination → its binding
    const auto add = [&](THotkeyBinding binding, const std::string& text) {
        const auto key = ParseHotkey(text);
        if (!key) {
            plan.problems.push_back(Quoted(text) + " for " + HotkeyBindingPlace(binding) +
                                    " is not a key combination: it is left unset");
            return;
        }
        if (key->Empty()) return;
        binding.key = *key;
        if (const auto first = taken.find(*key); first != taken.end()) {
            plan.problems.push_back(HotkeyText(*key) + " is set for both " +
                                    HotkeyBindingPlace(plan.bindings[first->second]) + " and " +
                                    HotkeyBindingPlace(binding) + ": only the first has it");
            return;
        }
        taken.emplace(*key, plan.bindings.size());
        plan.bindings.push_back(std::move(binding));
    };
    for (std::size_t i = 0; i < kSettingsHotkeys; ++i) add({.action = kHotkeyActions[i].action}, settings.keys[i]);
    for (const TPreset& preset : presets) {
        if (!preset.hotkey.empty()) add({.action = THotkeyAction::Preset, .preset = preset.name}, preset.hotkey);
    }
    return plan;
}

std::string SteppedPreset(const std::vector<TPreset>& presets, const TLevels& levels, const std::string& last,
                          int step) {
    if (presets.empty()) return "";
    const std::size_t count = presets.size();
    std::optional<std::size_t> current;
    for (std::size_t i = 0; i < count; ++i) {
        if (presets[i].levels != levels) continue;
        if (!current || presets[i].name == last) current = i;
    }
    std::size_t index;
    if (!current) {
        index = step > 0 ? 0 : count - 1;
    } else {
        const std::size_t offset = static_cast<std::size_t>((step % static_cast<int>(count) + static_cast<int>(count)) %
                                                            static_cast<int>(count));
        index = (*current + offset) % count;
    }
    return presets[index].name;
}

std::string THotkeysDialog::Check() const {
    std::map<THotkey, std::string> taken;
    const auto take = [&](const THotkey& key, std::string what) -> std::string {
        if (key.Empty()) return "";
        const auto [it, added] = taken.emplace(key, what);
        if (added) return "";
        return HotkeyText(key) + " is set for both " + it->second + " and " + what + ". Give each its own.";
    };
    for (std::size_t i = 0; i < kSettingsHotkeys; ++i) {
        if (auto error = take(actions[i], Quoted(kHotkeyActions[i].label)); !error.empty()) return error;
    }
    for (const auto& [name, key] : presets) {
        if (auto error = take(key, "the preset " + Quoted(name)); !error.empty()) return error;
    }
    return "";
}

std::string HotkeyRefusedText(const THotkeyBinding& binding) {
    return HotkeyText(binding.key) + " for " + HotkeyBindingPlace(binding) + " is held by another program";
}

std::string HotkeyProblemsText(const std::vector<std::string>& problems, std::size_t working) {
    std::string text = problems.size() == 1 ? "A hotkey does not work:" : "Some hotkeys do not work:";
    for (const std::string& problem : problems) text += "\n- " + problem + ".";
    text += "\nChoose other keys in Hotkeys… (the tray menu, or Options in the main window).";
    if (working > 0) text += working == 1 ? " The other hotkey works." : " The other hotkeys work.";
    return text;
}

}  // namespace orv
