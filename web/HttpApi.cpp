#include "web/HttpApi.h"

#include "web/WebPage.h"

#include <boost/beast/http/field.hpp>
#include <boost/beast/http/status.hpp>

#include <memory>
#include <utility>

namespace orv::web {

namespace {

namespace http = boost::beast::http;

constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; connect-src 'self' ws: wss:; img-src 'self' data:; "
    "style-src 'self' 'unsafe-inline'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'";

THttpResponse Json(unsigned status, unsigned version, const TJson& value) {
    return Respond(status, version, value.dump(), "application/json");
}

THttpResponse JsonText(unsigned status, unsigned version, std::string text) {
    return Respond(status, version, std::move(text), "application/json");
}

// A command's answer that is no state: shutting down, a card failure, an unknown preset.
THttpResponse Failure(unsigned version, const TCommandAnswer& answer) {
    switch (answer.status) {
    case TCommandAnswer::TStatus::Closed: {
        THttpResponse res = JsonError(503, version, "the program is shutting down");
        res.keep_alive(false);
        return res;
    }
    case TCommandAnswer::TStatus::NoSuchPreset:
        return JsonError(404, version, "no such preset");
    default:
        // A card failure: the command ends there, and the program carries on.
        return JsonError(500, version, answer.error);
    }
}

THttpResponse RulesWriteFailed(unsigned version, TAutoPresets::TResult result) {
    if (result == TAutoPresets::TResult::Unreadable) {
        return JsonError(500, version, "the rules file cannot be read, so it is left as it is");
    }
    return JsonError(500, version, "the rules could not be saved");
}

}  // namespace

TJson RulesStateJson(const TAutoPresets& autoPresets) {
    TJson value = RulesJson(autoPresets.Rules());
    const bool canApply = autoPresets.SourceAvailable();
    value["canApply"] = canApply;
    if (!canApply) {
        value["reason"] = "this computer has no program in front to follow (the Linux host): the rules are kept "
                          "and apply where the Windows program runs";
    }
    const auto front = autoPresets.Front();
    if (front && !front->empty()) {
        value["front"] = *front;
    } else {
        value["front"] = nullptr;
    }
    const auto source = autoPresets.Source();
    value["source"] = source == TAutoPresets::TSource::Playback     ? "playing"
                      : source == TAutoPresets::TSource::Foreground ? "front"
                                                                    : "none";
    if (source == TAutoPresets::TSource::Playback) {
        const auto view = autoPresets.PlaybackView();
        const auto programJson = [](const TPlayingProgram& p) { return TJson{{"binary", p.binary}, {"name", p.name}}; };
        const auto outputJson = [](const TPlaybackOutput& o) {
            return TJson{{"name", o.name}, {"description", o.description}, {"route", o.route}};
        };
        TJson playing = TJson::array();
        for (const auto& program : view.playback.programs) playing.push_back(programJson(program));
        value["playing"] = std::move(playing);
        value["output"] = view.playback.output ? outputJson(*view.playback.output) : TJson(nullptr);
        value["why"] = view.why.empty() ? TJson(nullptr) : TJson(view.why);
        TJson programs = TJson::array();
        for (const auto& program : view.programs) programs.push_back(programJson(program));
        value["seenPrograms"] = std::move(programs);
        TJson outputs = TJson::array();
        for (const auto& output : view.outputs) outputs.push_back(outputJson(output));
        value["seenOutputs"] = std::move(outputs);
    }
    return value;
}

THttpResponse Respond(unsigned status, unsigned version, std::string body, std::string_view type) {
    THttpResponse res{static_cast<http::status>(status), version};
    res.set(http::field::server, kServerName);
    res.set(http::field::content_type, type);
    res.set(http::field::cache_control, "no-store");
    res.set("X-Content-Type-Options", "nosniff");
    res.body() = std::move(body);
    return res;
}

THttpResponse JsonError(unsigned status, unsigned version, std::string_view message) {
    return Respond(status, version, ErrorJson(message), "application/json");
}

std::string Serialize(const THttpResponse& res) {
    const unsigned version = res.version();
    const unsigned code = res.result_int();
    const std::string_view reason = res.reason();
    std::string out;
    out.reserve(160 + reason.size() + res.body().size());
    const char line[] = {'H', 'T', 'T', 'P', '/',
                         static_cast<char>('0' + version / 10), '.', static_cast<char>('0' + version % 10), ' ',
                         static_cast<char>('0' + code / 100), static_cast<char>('0' + code / 10 % 10),
                         static_cast<char>('0' + code % 10), ' '};
    out.append(line, sizeof line);
    out += reason;
    out += "\r\n";
    for (const auto& field : res) {
        out += field.name_string();
        out += ": ";
        out += field.value();
        out += "\r\n";
    }
    out += "\r\n";
    out += res.body();
    return out;
}

THttpApi::THttpApi(IEqDoor& door, TPresetStore& presets, std::string model, THostNames hostNames)
    : fDoor(door), fPresets(presets), fHostNames(std::move(hostNames)), fStateAnswer(model) {}

bool THttpApi::UpgradeAllowed(const THttpRequest& req) const {
    const auto host = req[http::field::host];
    const auto origin = req.find(http::field::origin);
    return HostAllowed(host, fHostNames) && (origin == req.end() || OriginMatchesHost(origin->value(), host));
}

void THttpApi::Command(unsigned version, const TEqCommand& command, TRespond respond) {
    RunCommand(fDoor, &fPresets, command, [this, version, respond = std::move(respond)](TCommandAnswer&& answer) {
        if (!answer.Done()) return respond(Failure(version, answer));
        respond(JsonText(200, version, fStateAnswer(answer.levels)));
    });
}

void THttpApi::Handle(const THttpRequest& req, TRespond respond) {
    const unsigned version = req.version();
    const auto host = req[http::field::host];
    if (host.empty()) return respond(JsonError(400, version, "a request needs a Host header"));
    if (!HostAllowed(host, fHostNames)) {
        // A browser that was sent here by a name we do not answer to gets a page that says how
        // to allow it; API clients keep the JSON.
        if (AcceptsHtml(req[http::field::accept])) {
            THttpResponse res = Respond(403, version, RefusalPage(host), "text/html; charset=utf-8");
            res.set("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; frame-ancestors 'none'");
            return respond(std::move(res));
        }
        return respond(JsonError(403, version, "forbidden: unknown host name"));
    }
    if (req.method() != http::verb::get) {
        const auto origin = req.find(http::field::origin);
        if (origin != req.end() && !OriginMatchesHost(origin->value(), host)) {
            return respond(JsonError(403, version, "forbidden: cross-site request"));
        }
    }

    const TRoute route = ParseRoute(req.method_string(), req.target());
    if (route.kind == TRouteKind::Error) {
        THttpResponse res = JsonError(route.status, version, route.error);
        if (!route.allow.empty()) res.set(http::field::allow, route.allow);
        return respond(std::move(res));
    }
    if (!req.body().empty()) {
        const auto type = req[http::field::content_type];
        if (!IsJsonContentType(type)) return respond(JsonError(415, version, "the body must be application/json"));
    }

    switch (route.kind) {
    case TRouteKind::Page: {
        const auto file = FindPageFile(route.name);
        if (!file) return respond(JsonError(404, version, "not found"));
        THttpResponse res = Respond(200, version, std::string(file->bytes), file->contentType);
        res.set(http::field::cache_control, "no-cache");
        res.set("Content-Security-Policy", kContentSecurityPolicy);
        res.set("X-Frame-Options", "DENY");
        res.set("Referrer-Policy", "no-referrer");
        return respond(std::move(res));
    }
    case TRouteKind::State:
        return Command(version, TEqCommand::Query(), std::move(respond));
    case TRouteKind::SetBand: {
        std::string error;
        const auto level = ParseLevelBody(req.body(), error);
        if (!level) return respond(JsonError(400, version, error));
        return Command(version, TEqCommand::SetBand(route.band, *level), std::move(respond));
    }
    case TRouteKind::BandUp:
        return Command(version, TEqCommand::StepBand(route.band, +1), std::move(respond));
    case TRouteKind::BandDown:
        return Command(version, TEqCommand::StepBand(route.band, -1), std::move(respond));
    case TRouteKind::Reset:
        return Command(version, TEqCommand::Reset(), std::move(respond));
    case TRouteKind::Presets:
        return respond(Json(200, version, PresetsJson(fPresets.List())));
    case TRouteKind::SavePreset: {
        std::string error;
        const auto body = ParsePresetBody(req.body(), error);
        if (!body) return respond(JsonError(400, version, error));
        // The preset's curve: the body's, or the card's as a query reads it now.
        auto save = [this, version, name = route.name](const TLevels& levels, const TRespond& reply) {
            const TPreset preset{name, levels};
            switch (fPresets.Save(preset)) {
            case TPresetStore::TResult::Done:
                break;
            case TPresetStore::TResult::Full:
                return reply(JsonError(409, version, "there are 100 presets already: delete one first"));
            case TPresetStore::TResult::Unreadable:
                return reply(JsonError(500, version, "the presets file cannot be read, so it is left as it is"));
            default:
                return reply(JsonError(500, version, "the presets could not be saved"));
            }
            if (onPresetsChanged) onPresetsChanged();
            reply(Json(200, version, PresetJson(preset)));
        };
        if (body->levels) return save(*body->levels, respond);
        return RunCommand(fDoor, &fPresets, TEqCommand::Query(),
                          [version, save, respond = std::move(respond)](TCommandAnswer&& answer) {
                              // Shutting down: this 503 leaves keep-alive as the request had it.
                              if (answer.status == TCommandAnswer::TStatus::Closed) {
                                  return respond(JsonError(503, version, "the program is shutting down"));
                              }
                              if (!answer.Done()) return respond(Failure(version, answer));
                              save(answer.levels, respond);
                          });
    }
    case TRouteKind::DeletePreset:
        switch (fPresets.Remove(route.name)) {
        case TPresetStore::TResult::Done: {
            if (autoPresets) autoPresets->PresetDeleted(route.name);
            if (onPresetsChanged) onPresetsChanged();
            THttpResponse res{http::status::no_content, version};
            res.set(http::field::server, kServerName);
            return respond(std::move(res));
        }
        case TPresetStore::TResult::NotFound:
            return respond(JsonError(404, version, "no such preset"));
        default:
            return respond(JsonError(500, version, "the presets could not be saved"));
        }
    case TRouteKind::RenamePreset: {
        std::string error;
        const auto to = ParseRenameBody(req.body(), error);
        if (!to) return respond(JsonError(400, version, error));
        switch (fPresets.Rename(route.name, *to)) {
        case TPresetStore::TResult::Done:
            break;
        case TPresetStore::TResult::NotFound:
            return respond(JsonError(404, version, "no such preset"));
        case TPresetStore::TResult::Exists:
            return respond(JsonError(409, version, "there is a preset with that name already"));
        case TPresetStore::TResult::Unreadable:
            return respond(JsonError(500, version, "the presets file cannot be read, so it is left as it is"));
        default:
            return respond(JsonError(500, version, "the presets could not be saved"));
        }
        if (autoPresets) autoPresets->PresetRenamed(route.name, *to);
        if (onPresetsChanged) onPresetsChanged();
        // Another request may have removed it since; then it is gone, as it would be a moment later.
        const auto renamed = fPresets.Find(*to);
        if (!renamed) return respond(JsonError(404, version, "no such preset"));
        return respond(Json(200, version, PresetJson(*renamed)));
    }
    case TRouteKind::ApplyPreset:
        return Command(version, TEqCommand::ApplyPreset(route.name), std::move(respond));
    case TRouteKind::Events:
        return respond(JsonError(426, version, "/api/events is a WebSocket"));
    case TRouteKind::Info: {
        TSiteInfo info;
        if (siteInfo) {
            info = siteInfo();
        } else {
            info.hostName = fHostNames.ownName;
        }
        return respond(JsonText(200, version, InfoJson(info)));
    }
    case TRouteKind::Rules:
        if (!autoPresets) break;
        return respond(Json(200, version, RulesStateJson(*autoPresets)));
    case TRouteKind::ReplaceRules: {
        if (!autoPresets) break;
        const auto body = nlohmann::json::parse(req.body(), nullptr, false);
        std::string error;
        auto rules = body.is_discarded() ? std::nullopt : RulesFromJson(body, error);
        if (!rules) return respond(JsonError(400, version, error.empty() ? "the body must be a JSON object" : error));
        // A rule that is on must name a preset that exists; one that is off may keep the
        // name of a deleted one, as the list shows it.
        const auto missing = [this](const TPresetRule& rule) {
            return rule.on && !rule.preset.empty() && !fPresets.Find(rule.preset);
        };
        for (const TPresetRule& rule : rules->rules) {
            if (missing(rule)) return respond(JsonError(409, version, "no preset is called \"" + rule.preset + "\""));
        }
        if (missing(rules->otherwise)) {
            return respond(JsonError(409, version, "no preset is called \"" + rules->otherwise.preset + "\""));
        }
        const auto enabled = body.find("enabled");
        const std::optional<bool> setEnabled =
            enabled == body.end() ? std::nullopt : std::optional<bool>(enabled->get<bool>());
        if (const auto result = autoPresets->Replace(std::move(*rules), setEnabled);
            result != TAutoPresets::TResult::Done) {
            return respond(RulesWriteFailed(version, result));
        }
        return respond(Json(200, version, RulesStateJson(*autoPresets)));
    }
    case TRouteKind::Error:
        break;
    }
    respond(JsonError(404, version, "not found"));
}

}  // namespace orv::web
