#include "app/Corrections.h"

#include "app/AutoPresets.h"
#include "app/Biquads.h"
#include "app/EqCorrection.h"
#include "platform/FileBytes.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <utility>

namespace orv {

namespace {

using TJson = nlohmann::ordered_json;

std::optional<TCorrectionFilterKind> KindNamed(std::string_view name) {
    if (name == "peaking") return TCorrectionFilterKind::Peaking;
    if (name == "lowshelf") return TCorrectionFilterKind::LowShelf;
    if (name == "highshelf") return TCorrectionFilterKind::HighShelf;
    return std::nullopt;
}

bool Finite(const TJson& value) { return value.is_number() && std::isfinite(value.get<double>()); }

// A correction as read, with every filter's width a Q: what the file keeps and the
// equalizers run.
TCorrection WithQs(TCorrection correction) {
    for (TCorrectionFilter& filter : correction.filters) {
        filter.q = ShelfQOf(filter);
        filter.slope = 0;
    }
    return correction;
}

}  // namespace

bool TKeptCorrection::operator==(const TKeptCorrection& other) const {
    if (output != other.output || name != other.name || correction.preampDb != other.correction.preampDb) return false;
    const auto& a = correction.filters;
    const auto& b = other.correction.filters;
    if (a.size() != b.size() || correction.graphic.size() != other.correction.graphic.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].kind != b[i].kind || a[i].hz != b[i].hz || a[i].gainDb != b[i].gainDb || a[i].q != b[i].q) return false;
    }
    for (std::size_t i = 0; i < correction.graphic.size(); ++i) {
        if (correction.graphic[i].hz != other.correction.graphic[i].hz ||
            correction.graphic[i].db != other.correction.graphic[i].db) {
            return false;
        }
    }
    return true;
}

std::string CorrectionOutputKey(const TPlaybackOutput& output) {
    if (!output.route.empty()) return output.route;
    if (!output.description.empty()) return output.description;
    return output.name;
}

bool CorrectionNamesOutput(std::string_view key, const TPlaybackOutput& output) {
    return RuleNames(TPresetRule{.program = std::string(key), .when = TRuleWhen::Output}, output);
}

std::string SerializeCorrections(const TCorrectionsFile& file) {
    TJson value = TJson::object();
    value["on"] = file.on;
    TJson list = TJson::array();
    for (const TKeptCorrection& kept : file.corrections) {
        TJson item = TJson::object();
        item["output"] = kept.output;
        item["name"] = kept.name;
        item["preamp"] = kept.correction.preampDb;
        TJson filters = TJson::array();
        for (const TCorrectionFilter& filter : kept.correction.filters) {
            filters.push_back(
                {{"type", CorrectionFilterTypeName(filter.kind)}, {"hz", filter.hz}, {"gain", filter.gainDb}, {"q", filter.q}});
        }
        item["filters"] = std::move(filters);
        TJson graphic = TJson::array();
        for (const TGraphicPoint& point : kept.correction.graphic) graphic.push_back({point.hz, point.db});
        item["graphic"] = std::move(graphic);
        list.push_back(std::move(item));
    }
    value["corrections"] = std::move(list);
    return value.dump(2) + "\n";
}

std::optional<TCorrectionsFile> ParseCorrections(std::string_view text) {
    const auto value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    TCorrectionsFile file;
    if (const auto on = value.find("on"); on != value.end()) {
        if (!on->is_boolean()) return std::nullopt;
        file.on = on->get<bool>();
    }
    const auto list = value.find("corrections");
    if (list == value.end()) return file;
    if (!list->is_array()) return std::nullopt;
    for (const auto& item : *list) {
        if (!item.is_object()) return std::nullopt;
        TKeptCorrection kept;
        const auto output = item.find("output");
        const auto name = item.find("name");
        const auto preamp = item.find("preamp");
        const auto filters = item.find("filters");
        if (output == item.end() || !output->is_string() || name == item.end() || !name->is_string() ||
            preamp == item.end() || !Finite(*preamp) || filters == item.end() || !filters->is_array()) {
            return std::nullopt;
        }
        kept.output = output->get<std::string>();
        kept.name = name->get<std::string>();
        kept.correction.preampDb = preamp->get<double>();
        for (const auto& filter : *filters) {
            if (!filter.is_object() || !filter.contains("type") || !filter["type"].is_string()) return std::nullopt;
            const auto kind = KindNamed(filter["type"].get<std::string>());
            if (!kind || !filter.contains("hz") || !Finite(filter["hz"]) || !filter.contains("gain") ||
                !Finite(filter["gain"]) || !filter.contains("q") || !Finite(filter["q"])) {
                return std::nullopt;
            }
            const double q = filter["q"].get<double>();
            const double hz = filter["hz"].get<double>();
            if (!(q > 0) || !(hz > 0)) return std::nullopt;
            kept.correction.filters.push_back({.kind = *kind, .hz = hz, .gainDb = filter["gain"].get<double>(), .q = q});
        }
        if (kept.correction.filters.size() > kMaxCorrectionFilters) return std::nullopt;
        if (const auto graphic = item.find("graphic"); graphic != item.end()) {
            if (!graphic->is_array()) return std::nullopt;
            for (const auto& point : *graphic) {
                if (!point.is_array() || point.size() != 2 || !Finite(point[0]) || !Finite(point[1])) return std::nullopt;
                kept.correction.graphic.push_back({point[0].get<double>(), point[1].get<double>()});
            }
        }
        file.corrections.push_back(std::move(kept));
    }
    return file;
}

TCorrections::TCorrections(std::filesystem::path path, IEqDoor& door) : fPath(std::move(path)), fDoor(door) {
    const auto bytes = ReadFileBytes(fPath);
    if (!bytes) {
        fUnreadable = true;  // there, but not to be read: never overwritten
        return;
    }
    if (bytes->empty()) return;  // none kept yet
    if (auto file = ParseCorrections(*bytes)) {
        fFile = std::move(*file);
    } else {
        fUnreadable = true;
    }
}

void TCorrections::Start(TCorrectionMode mode, bool perOutput) {
    {
        std::lock_guard lock(fMutex);
        fMode = mode;
        fPerOutput = perOutput;
        if (fOutputSeen && perOutput) fOutput = CorrectionOutputKey(*fOutputSeen);
    }
    Play(nullptr);
}

std::optional<TKeptCorrection> TCorrections::ActiveLocked() const {
    for (const TKeptCorrection& kept : fFile.corrections) {
        if (!fPerOutput) {
            if (kept.output.empty()) return kept;
        } else if (fOutputSeen && !kept.output.empty() && CorrectionNamesOutput(kept.output, *fOutputSeen)) {
            return kept;
        }
    }
    return std::nullopt;
}

std::shared_ptr<const TCorrection> TCorrections::WantedLocked() const {
    if (!fFile.on || fMode == TCorrectionMode::None) return nullptr;
    const auto active = ActiveLocked();
    return active ? std::make_shared<const TCorrection>(active->correction) : nullptr;
}

TCorrections::TView TCorrections::View() const {
    TView view;
    {
        std::lock_guard lock(fMutex);
        view.mode = fMode;
        view.on = fFile.on;
        view.output = fPerOutput ? fOutput : std::string();
        view.active = ActiveLocked();
        view.applied = fApplied;
        view.kept = fFile.corrections;
    }
    if (view.applied.applied && playedPreamp) view.applied.preampDb = playedPreamp();
    return view;
}

bool TCorrections::WriteLocked(const TCorrectionsFile& next, std::string& why) {
    if (fUnreadable) {
        why = fPath.filename().string() + " cannot be read: mend or remove it";
        return false;
    }
    if (!ReplaceFile(fPath, SerializeCorrections(next))) {
        why = fPath.filename().string() + " could not be written";
        return false;
    }
    fFile = next;
    return true;
}

void TCorrections::Play(TDone done) {
    std::shared_ptr<const TCorrection> wanted;
    bool tell = false;
    {
        std::lock_guard lock(fMutex);
        wanted = WantedLocked();
        // None wanted and none given yet (a start without one): nothing to tell the equalizer.
        tell = fMode != TCorrectionMode::None && (wanted || fPlayed);
        if (tell) fPlayed = true;
    }
    if (!tell) {
        if (done) done({});
        return;
    }
    auto command = TEqCommand::SetCorrection(wanted);
    auto applied = command.applied;
    RunCommand(fDoor, nullptr, command, [this, applied, done = std::move(done)](TCommandAnswer&& answer) {
        {
            std::lock_guard lock(fMutex);
            fApplied = *applied;
        }
        TAnswer result;
        if (!answer.Done()) {
            result.result = answer.status == TCommandAnswer::TStatus::Closed ? TResult::Closed : TResult::WriteFailed;
            result.error = answer.error.empty() ? "the equalizer is gone" : answer.error;
        }
        if (onChanged) onChanged();
        if (done) done(result);
    });
}

void TCorrections::Apply(std::string_view text, std::string name, std::optional<std::string> output, TDone done) {
    const TCorrectionParse parsed = ParseCorrection(text);
    if (!parsed.correction) {
        const TCorrectionError& error = parsed.error;
        done({.result = TResult::BadFile,
              .error = error.line > 0 ? "line " + std::to_string(error.line) + ": " + error.message : error.message,
              .line = error.line});
        return;
    }
    TCorrectionsFile previous;
    {
        std::lock_guard lock(fMutex);
        if (fMode == TCorrectionMode::None) {
            done({.result = TResult::NotHere, .error = "this equalizer applies no correction"});
            return;
        }
        TKeptCorrection kept{.output = fPerOutput ? output.value_or(fOutput) : std::string(),
                             .name = name.empty() ? std::string("Correction") : std::move(name),
                             .correction = WithQs(*parsed.correction)};
        if (fPerOutput && kept.output.empty()) {
            done({.result = TResult::NotHere, .error = "no output in use: name one"});
            return;
        }
        previous = fFile;
        TCorrectionsFile next = fFile;
        std::erase_if(next.corrections, [&](const TKeptCorrection& other) { return other.output == kept.output; });
        next.corrections.push_back(std::move(kept));
        std::string why;
        if (!WriteLocked(next, why)) {
            done({.result = TResult::WriteFailed, .error = why});
            return;
        }
    }
    // One the equalizer cannot run (more filters than it has, a GraphicEQ where it runs
    // none) is not kept: the file and the sound go back to what they were.
    Play([this, previous = std::move(previous), done = std::move(done)](const TAnswer& answer) mutable {
        std::string why;
        {
            std::lock_guard lock(fMutex);
            why = fApplied.why;
            if (!why.empty()) {
                std::string ignored;
                WriteLocked(previous, ignored);
            }
        }
        if (why.empty()) return done(answer);
        Play([why, done = std::move(done)](const TAnswer&) { done({.result = TResult::NotHere, .error = why}); });
    });
}

void TCorrections::SetOn(bool on, TDone done) {
    {
        std::lock_guard lock(fMutex);
        if (fFile.on != on) {
            TCorrectionsFile next = fFile;
            next.on = on;
            std::string why;
            if (!WriteLocked(next, why)) {
                done({.result = TResult::WriteFailed, .error = why});
                return;
            }
        }
    }
    Play(std::move(done));
}

void TCorrections::Clear(std::optional<std::string> output, TDone done) {
    {
        std::lock_guard lock(fMutex);
        const std::string key = fPerOutput ? output.value_or(fOutput) : std::string();
        TCorrectionsFile next = fFile;
        std::erase_if(next.corrections, [&](const TKeptCorrection& kept) {
            return kept.output == key || (fPerOutput && fOutputSeen && !output && !kept.output.empty() &&
                                          CorrectionNamesOutput(kept.output, *fOutputSeen));
        });
        if (next.corrections.size() != fFile.corrections.size()) {
            std::string why;
            if (!WriteLocked(next, why)) {
                done({.result = TResult::WriteFailed, .error = why});
                return;
            }
        }
    }
    Play(std::move(done));
}

void TCorrections::OutputChanged(const std::optional<TPlaybackOutput>& output) {
    bool changed = false;
    {
        std::lock_guard lock(fMutex);
        const bool same = fOutputSeen.has_value() == output.has_value() &&
                          (!output || (fOutputSeen->name == output->name && fOutputSeen->route == output->route &&
                                       fOutputSeen->description == output->description));
        if (same) return;
        const auto before = WantedLocked();
        fOutputSeen = output;
        if (fPerOutput) fOutput = output ? CorrectionOutputKey(*output) : std::string();
        const auto after = WantedLocked();
        changed = fPerOutput && (static_cast<bool>(before) != static_cast<bool>(after) || ActiveLocked().has_value() ||
                                 before != nullptr);
    }
    if (changed) {
        Play(nullptr);
    } else if (onChanged) {
        onChanged();
    }
}

}  // namespace orv
