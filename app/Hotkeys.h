// Hotkeys: a key combination that switches the curve whichever program has the keyboard.
// The actions are next preset, previous preset (in the presets' order, wrapping), flat, the
// headphone correction on or off, and any one preset. All but a preset's own are kept in the
// settings file's [Hotkeys] section;
// a preset's own key is kept beside the preset, in the presets file. None is set at first.
// A hotkey is a command source like any other: what it asks for goes through the door.
#pragma once

#include "app/EqDoor.h"
#include "platform/Hotkeys.h"
#include "platform/PlatformTypes.h"
#include "platform/RunTime.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

struct TPreset;

inline constexpr const char16_t* kHotkeysSection = u"Hotkeys";
// Shows a notification when a hotkey or a rule switched the preset ("1"); off by default.
inline constexpr const char16_t* kNotifyKey = u"Notify";

enum class THotkeyAction { NextPreset, PreviousPreset, Flat, Correction, Preset };
inline constexpr std::size_t kSettingsHotkeys = 4;  // the actions kept in [Hotkeys]

struct THotkeyActionRow {
    THotkeyAction action;
    const char16_t* iniKey;  // its key in [Hotkeys]
    const char* label;       // as the dialog and the messages name it
};
inline constexpr std::array<THotkeyActionRow, kSettingsHotkeys> kHotkeyActions = {{
    {THotkeyAction::NextPreset, u"NextPreset", "Next preset"},
    {THotkeyAction::PreviousPreset, u"PreviousPreset", "Previous preset"},
    {THotkeyAction::Flat, u"Flat", "Flat"},
    {THotkeyAction::Correction, u"Correction", "Correction on/off"},
}};

// "Ctrl+Alt+F9": the modifiers in the order Ctrl, Alt, Shift, Win, then the key's name; ""
// for no combination. A key without a name of its own is written "Key#<code>".
std::string HotkeyText(const THotkey& key);
// The text back, letter case and spaces around "+" ignored. "" (or only spaces): no
// combination. nullopt: not a combination (an unknown name, no key, a modifier twice).
std::optional<THotkey> ParseHotkey(std::string_view text);

// The [Hotkeys] section as written: the texts of kHotkeyActions' keys, in its
// order, and whether switches are notified.
struct THotkeySettings {
    std::array<std::string, kSettingsHotkeys> keys;
    bool notify = false;
    bool operator==(const THotkeySettings&) const = default;
};
THotkeySettings ReadHotkeySettings(IIniFile& ini);
// Writes the section (the other sections keep what they have). Raises IniWriteError.
void WriteHotkeySettings(IIniFile& ini, const THotkeySettings& settings);

struct THotkeyBinding {
    THotkeyAction action = THotkeyAction::Flat;
    std::string preset;  // Preset: its name
    THotkey key;
};
// What the action is called and where the user set it, for messages:
// `"Next preset" ([Hotkeys] NextPreset in the settings file)`.
std::string HotkeyBindingPlace(const THotkeyBinding& binding);

// The combinations to register, from the settings and the presets' own keys. A text that is
// no combination, and a combination given twice (the first in kHotkeyActions' order, then the
// presets' order, keeps it), end up in `problems` as sentences naming the key and its place.
struct THotkeyPlan {
    std::vector<THotkeyBinding> bindings;
    std::vector<std::string> problems;
};
THotkeyPlan PlanHotkeys(const THotkeySettings& settings, const std::vector<TPreset>& presets);

// What "next" (step +1) or "previous" (−1) means now: the preset after (before) the one whose
// curve is on the card, in the presets' order, wrapping. When several presets have that
// curve, `last` (the preset a hotkey applied last) is the one the card shows if it is among
// them. With no preset's curve on the card: the first (next) or the last (previous). ""
// when there is no preset.
std::string SteppedPreset(const std::vector<TPreset>& presets, const TLevels& levels, const std::string& last,
                          int step);

// What the Hotkeys… dialog shows and edits. The dialog calls Check on "Okay" and stays open
// with its answer when that is not "".
struct THotkeysDialog {
    std::array<THotkey, kSettingsHotkeys> actions{};              // kHotkeyActions' order
    std::vector<std::pair<std::string, THotkey>> presets;         // each preset's own key, in order
    bool notify = false;
    bool presetsAvailable = false;  // false: no presets file (the web remote is off)
    std::vector<std::string> problems;  // what does not work now, one sentence each
    std::string Check() const;          // "" or why not: a combination given twice
};
inline constexpr const char16_t* kHotkeysCaption = u"Hotkeys";
inline constexpr const char16_t* kNotifyCaption = u"Show a notification when a hotkey or a rule switches the preset";

// "Ctrl+Alt+F9 for "Next preset" (…) is held by another program": a combination the
// system refused.
std::string HotkeyRefusedText(const THotkeyBinding& binding);
// The message box's text for hotkeys that do not work (`problems`, one sentence each), with
// where to change them; `working`: how many others do work.
std::string HotkeyProblemsText(const std::vector<std::string>& problems, std::size_t working);

}  // namespace orv
