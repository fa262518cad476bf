#include "web/HttpApi.h"

#include "web/AbApi.h"
#include "web/CorrectionApi.h"

#include "web/ImportApi.h"
#include "web/WebPage.h"

#include <boost/beast/http/field.hpp>
#include <boost/beast/http/status.hpp>

#include <charconv>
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
            return TJson{{"name", o.name}, {"description", o.description}, {"route", o.route}, {"routeName", o.routeName}};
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

THttpReply Finish(THttpResponse res, bool keepAlive, bool head) {
    res.keep_alive(keepAlive && res.keep_alive());
    res.prepare_payload();
    std::string bytes = Serialize(res);
    // A body after a HEAD's answer would be read as the start of the next response.
    if (head) bytes.resize(bytes.size() - res.body().size());
    return {std::move(bytes), res.keep_alive()};
}

THttpReply JsonOkReply(unsigned version, std::string_view body, bool keepAlive) {
    // As Respond's fields come out, then what keep_alive and prepare_payload add: before 1.1 a
    // connection closes unasked (and we never keep one open there), from 1.1 on it is said.
    keepAlive = keepAlive && version >= 11;
    char length[24];
    const auto end = std::to_chars(length, length + sizeof length, body.size()).ptr;
    std::string out;
    out.reserve(200 + body.size());
    const char line[] = {'H', 'T', 'T', 'P', '/', static_cast<char>('0' + version / 10), '.',
                         static_cast<char>('0' + version % 10), ' '};
    out.append(line, sizeof line);
    out += "200 OK\r\nServer: ";
    out += kServerName;
    out += "\r\nContent-Type: application/json\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n";
    if (version >= 11 && !keepAlive) out += "Connection: close\r\n";
    out += "Content-Length: ";
    out.append(length, end);
    out += "\r\n\r\n";
    out += body;
    return {std::move(out), keepAlive};
}

THttpApi::THttpApi(IEqDoor& door, TPresetStore& presets, std::string model, THostNames hostNames)
    : fDoor(door), fPresets(presets), fHostNames(std::move(hostNames)), fStateAnswer(model) {}

bool THttpApi::UpgradeAllowed(const THttpRequest& req) const {
    const auto host = req[http::field::host];
    const auto origin = req.find(http::field::origin);
    return HostAllowed(host, fHostNames) && (origin == req.end() || OriginMatchesHost(origin->value(), host));
}

void THttpApi::Command(unsigned version, const TEqCommand& command, TAnswerTo answerTo) {
    RunCommand(fDoor, &fPresets, command, [this, version, answerTo = std::move(answerTo)](TCommandAnswer&& answer) {
        if (!answer.Done()) return answerTo(TAnswer{version, Failure(version, answer), {}});
        answerTo(TAnswer{version, std::nullopt, fStateAnswer(answer.levels, answer.preamp)});
    });
}

// Every route, written once. A command route's answer is the state read back after it.
std::span<const THttpApi::TRouteRow> THttpApi::Routes() {
    using TMatch = TRouteMatch;
    static const TRouteRow rows[] = {
        {{"GET, HEAD", "/{file}"}, nullptr, &THttpApi::Page},
        {{"GET", "/api/state"}, [](const TMatch&, std::string_view, std::string&) -> std::optional<TEqCommand> {
             return TEqCommand::Query();
         }},
        {{"PUT", "/api/bands"}, [](const TMatch&, std::string_view body, std::string& error) {
             return ParseBandsBody(body, error);
         }},
        {{"PUT", "/api/bands/{hz}"}, [](const TMatch& route, std::string_view body, std::string& error) {
             const auto level = ParseLevelBody(body, error);
             return level ? std::optional(TEqCommand::SetBand(route.band, *level)) : std::nullopt;
         }},
        {{"POST", "/api/bands/{hz}/up"}, [](const TMatch& route, std::string_view body, std::string& error) {
             const auto steps = ParseStepsBody(body, error);
             return steps ? std::optional(TEqCommand::StepBand(route.band, +*steps)) : std::nullopt;
         }},
        {{"POST", "/api/bands/{hz}/down"}, [](const TMatch& route, std::string_view body, std::string& error) {
             const auto steps = ParseStepsBody(body, error);
             return steps ? std::optional(TEqCommand::StepBand(route.band, -*steps)) : std::nullopt;
         }},
        {{"POST", "/api/reset"}, [](const TMatch&, std::string_view, std::string&) -> std::optional<TEqCommand> {
             return TEqCommand::Reset();
         }},
        {{"GET", "/api/presets"}, nullptr, &THttpApi::Presets},
        {{"PUT", "/api/presets/{name}"}, nullptr, &THttpApi::SavePreset},
        {{"DELETE", "/api/presets/{name}"}, nullptr, &THttpApi::DeletePreset},
        {{"POST", "/api/presets/{name}/apply"},
         [](const TMatch& route, std::string_view, std::string&) -> std::optional<TEqCommand> {
             return TEqCommand::ApplyPreset(route.name);
         }},
        {{"POST", "/api/presets/{name}/rename"}, nullptr, &THttpApi::RenamePreset},
        {{"GET", "/api/events"}, nullptr, &THttpApi::Events},
        {{"GET", "/api/info"}, nullptr, &THttpApi::Info},
        {{"GET", "/api/rules"}, nullptr, &THttpApi::Rules},
        {{"PUT", "/api/rules"}, nullptr, &THttpApi::ReplaceRules},
        {{"POST", "/api/import"}, nullptr, &THttpApi::Import},
        {{"GET", "/api/correction"}, nullptr, &THttpApi::Correction},
        {{"PUT", "/api/correction"}, nullptr, &THttpApi::ApplyCorrection},
        {{"DELETE", "/api/correction"}, nullptr, &THttpApi::ClearCorrection},
        {{"POST", "/api/correction/on"}, nullptr, &THttpApi::CorrectionOn},
        {{"POST", "/api/correction/off"}, nullptr, &THttpApi::CorrectionOff},
        {{"GET", "/api/ab"}, nullptr, &THttpApi::Ab},
        {{"POST", "/api/ab"}, nullptr, &THttpApi::SetAb},
        {{"GET", "/api/abx"}, nullptr, &THttpApi::Abx},
        {{"POST", "/api/abx/start"}, nullptr, &THttpApi::AbxStart},
        {{"POST", "/api/abx/play"}, nullptr, &THttpApi::AbxPlay},
        {{"POST", "/api/abx/answer"}, nullptr, &THttpApi::AbxAnswer},
    };
    return rows;
}

TRouteMatch THttpApi::Route(std::string_view method, std::string_view target) {
    static const std::vector<TRoutePattern> patterns = [] {
        std::vector<TRoutePattern> list;
        for (const TRouteRow& row : Routes()) list.push_back(row.pattern);
        return list;
    }();
    return MatchRoute(patterns, method, target);
}

bool THttpApi::IsEvents(const TRouteMatch& route) {
    return route.Matched() && Routes()[route.row].handler == &THttpApi::Events;
}

void THttpApi::Handle(const THttpRequest& req, TRespond respond) {
    Dispatch(req, [respond = std::move(respond)](TAnswer&& answer) {
        respond(answer.response ? std::move(*answer.response) : JsonText(200, answer.version, std::move(answer.state)));
    });
}

void THttpApi::Serve(const THttpRequest& req, TReply reply) {
    Dispatch(req, [reply = std::move(reply), keepAlive = req.keep_alive(),
                   head = req.method() == http::verb::head](TAnswer&& answer) {
        reply(answer.response ? Finish(std::move(*answer.response), keepAlive, head)
                              : JsonOkReply(answer.version, answer.state, keepAlive));
    });
}

void THttpApi::Dispatch(const THttpRequest& req, TAnswerTo answerTo) {
    const auto respond = [&answerTo, version = req.version()](THttpResponse&& res) {
        answerTo(TAnswer{version, std::move(res), {}});
    };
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

    const TRouteMatch route = Route(req.method_string(), req.target());
    if (!route.Matched()) {
        THttpResponse res = JsonError(route.status, version, route.error);
        if (!route.allow.empty()) res.set(http::field::allow, route.allow);
        return respond(std::move(res));
    }
    if (!req.body().empty()) {
        const auto type = req[http::field::content_type];
        if (!IsJsonContentType(type)) return respond(JsonError(415, version, "the body must be application/json"));
    }

    const TRouteRow& row = Routes()[route.row];
    if (!row.command) {
        return (this->*row.handler)(req, route, [answerTo = std::move(answerTo), version](THttpResponse&& res) {
            answerTo(TAnswer{version, std::move(res), {}});
        });
    }
    std::string error;
    const auto command = row.command(route, req.body(), error);
    if (!command) return respond(JsonError(400, version, error));
    Command(version, *command, std::move(answerTo));
}

void THttpApi::Page(const THttpRequest& req, const TRouteMatch& route, TRespond respond) {
    const unsigned version = req.version();
    const auto file = FindPageFile(route.name);
    if (!file) return respond(JsonError(404, version, "not found"));
    THttpResponse res = Respond(200, version, std::string(file->bytes), file->contentType);
    res.set(http::field::cache_control, "no-cache");
    res.set("Content-Security-Policy", kContentSecurityPolicy);
    res.set("X-Frame-Options", "DENY");
    res.set("Referrer-Policy", "no-referrer");
    respond(std::move(res));
}

std::vector<std::string> THttpApi::Problems() const {
    std::vector<std::string> problems = fPresets.Problems();
    if (autoPresets) {
        for (auto& problem : autoPresets->Problems()) problems.push_back(std::move(problem));
    }
    return problems;
}

TJson THttpApi::PresetsAnswer(std::string_view type) const { return PresetsJson(fPresets.List(), type, Problems()); }

void THttpApi::Presets(const THttpRequest& req, const TRouteMatch&, TRespond respond) {
    respond(Json(200, req.version(), PresetsAnswer()));
}

void THttpApi::SavePreset(const THttpRequest& req, const TRouteMatch& route, TRespond respond) {
    const unsigned version = req.version();
    std::string error;
    const auto body = ParsePresetBody(req.body(), error);
    if (!body) return respond(JsonError(400, version, error));
    // "If-None-Match: *": only where no preset has the name (any other value is no condition
    // we can meet: presets carry no entity tags).
    const auto condition = req.find(http::field::if_none_match);
    const bool onlyNew = condition != req.end();
    if (onlyNew && condition->value() != "*") {
        return respond(JsonError(412, version, "If-None-Match takes \"*\" alone: create only where absent"));
    }
    // The preset's curve: the body's, or the equalizer's as a query reads it now (with its
    // preamp where it has one).
    // A new name follows the name rule (and is kept trimmed); one stored already keeps its
    // name, however an older version let it be written.
    std::string name = route.name;
    if (!fPresets.Find(name)) {
        TPresetNameCheck check = CheckPresetName(name);
        if (!check.Ok()) return respond(JsonError(400, version, check.error));
        name = std::move(check.name);
    }
    auto save = [this, version, onlyNew, name = std::move(name)](const TLevels& levels, std::optional<double> preamp,
                                                            const TRespond& reply) {
        const TPreset preset{.name = name, .levels = levels, .preamp = preamp};
        bool replaced = false;
        switch (fPresets.Save(preset, onlyNew, &replaced)) {
        case TPresetStore::TResult::Done:
            break;
        case TPresetStore::TResult::Exists:
            return reply(JsonError(412, version, "there is a preset with that name already"));
        case TPresetStore::TResult::Full:
            return reply(JsonError(409, version, "there are 100 presets already: delete one first"));
        case TPresetStore::TResult::Unreadable:
            return reply(JsonError(500, version, "the presets file cannot be read, so it is left as it is"));
        default:
            return reply(JsonError(500, version, "the presets could not be saved"));
        }
        if (onPresetsChanged) onPresetsChanged();
        TJson answer = PresetJson(preset);
        answer["replaced"] = replaced;
        reply(Json(200, version, answer));
    };
    if (body->levels) return save(*body->levels, body->preamp, respond);
    RunCommand(fDoor, &fPresets, TEqCommand::Query(),
               [version, save, respond = std::move(respond)](TCommandAnswer&& answer) {
                   // Shutting down: this 503 leaves keep-alive as the request had it.
                   if (answer.status == TCommandAnswer::TStatus::Closed) {
                       return respond(JsonError(503, version, "the program is shutting down"));
                   }
                   if (!answer.Done()) return respond(Failure(version, answer));
                   save(answer.levels, answer.preamp, respond);
               });
}

void THttpApi::DeletePreset(const THttpRequest& req, const TRouteMatch& route, TRespond respond) {
    const unsigned version = req.version();
    switch (fPresets.Remove(route.name)) {
    case TPresetStore::TResult::Done: {
        if (onPresetsChanged) onPresetsChanged();
        THttpResponse res{http::status::no_content, version};
        res.set(http::field::server, kServerName);
        return respond(std::move(res));
    }
    case TPresetStore::TResult::NotFound:
        return respond(JsonError(404, version, "no such preset"));
    case TPresetStore::TResult::Unreadable:
        return respond(JsonError(500, version, "the presets file cannot be read, so it is left as it is"));
    case TPresetStore::TResult::RulesNotFollowed:
        if (onPresetsChanged) onPresetsChanged();
        return respond(JsonError(500, version, "the rules file could not be written, so the preset is kept"));
    case TPresetStore::TResult::RulesBehind:
        if (onPresetsChanged) onPresetsChanged();
        return respond(JsonError(500, version,
                                 "the preset is deleted, but the rules file could not be written: rules that name it "
                                 "are still on there"));
    default:
        return respond(JsonError(500, version, "the presets could not be saved"));
    }
}

void THttpApi::RenamePreset(const THttpRequest& req, const TRouteMatch& route, TRespond respond) {
    const unsigned version = req.version();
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
    case TPresetStore::TResult::RulesNotFollowed:
        if (onPresetsChanged) onPresetsChanged();
        return respond(JsonError(500, version, "the rules file could not be written, so the preset keeps its name"));
    case TPresetStore::TResult::RulesBehind:
        if (onPresetsChanged) onPresetsChanged();
        return respond(JsonError(500, version,
                                 "the preset is renamed, but the rules file could not be written: its rules still "
                                 "name the old name there"));
    default:
        return respond(JsonError(500, version, "the presets could not be saved"));
    }
    if (onPresetsChanged) onPresetsChanged();
    // Another request may have removed it since; then it is gone, as it would be a moment later.
    const auto renamed = fPresets.Find(*to);
    if (!renamed) return respond(JsonError(404, version, "no such preset"));
    respond(Json(200, version, PresetJson(*renamed)));
}

void THttpApi::Events(const THttpRequest& req, const TRouteMatch&, TRespond respond) {
    respond(JsonError(426, req.version(), "/api/events is a WebSocket"));
}

void THttpApi::Info(const THttpRequest& req, const TRouteMatch&, TRespond respond) {
    TSiteInfo info;
    if (siteInfo) {
        info = siteInfo();
    } else {
        info.hostName = fHostNames.ownName;
    }
    info.problems = Problems();
    respond(JsonText(200, req.version(), InfoJson(info)));
}

void THttpApi::Rules(const THttpRequest& req, const TRouteMatch&, TRespond respond) {
    if (!autoPresets) return respond(JsonError(404, req.version(), "not found"));
    respond(Json(200, req.version(), RulesStateJson(*autoPresets)));
}

void THttpApi::ReplaceRules(const THttpRequest& req, const TRouteMatch&, TRespond respond) {
    const unsigned version = req.version();
    if (!autoPresets) return respond(JsonError(404, version, "not found"));
    const auto body = nlohmann::json::parse(req.body(), nullptr, false);
    std::string error;
    auto rules = body.is_discarded() ? std::nullopt : RulesFromJson(body, error);
    if (!rules) return respond(JsonError(400, version, error.empty() ? "the body must be a JSON object" : error));
    if (const auto missing = autoPresets->MissingPreset(*rules)) {
        return respond(JsonError(409, version, "no preset is called \"" + *missing + "\""));
    }
    const auto enabled = body.find("enabled");
    const std::optional<bool> setEnabled =
        enabled == body.end() ? std::nullopt : std::optional<bool>(enabled->get<bool>());
    switch (autoPresets->Replace(std::move(*rules), setEnabled)) {
    case TAutoPresets::TResult::Done:
        break;
    case TAutoPresets::TResult::Unreadable:
        return respond(JsonError(500, version, "the rules file cannot be read, so it is left as it is"));
    case TAutoPresets::TResult::ChangedOutside:
        return respond(JsonError(409, version, "the rules file was changed outside the program: it is read again, "
                                               "look at the rules and save again"));
    default:
        return respond(JsonError(500, version, "the rules could not be saved"));
    }
    respond(Json(200, version, RulesStateJson(*autoPresets)));
}

void THttpApi::Import(const THttpRequest& req, const TRouteMatch&, TRespond respond) {
    const unsigned version = req.version();
    std::string error;
    const auto body = ParseImportBody(req.body(), error);
    if (!body) return respond(JsonError(400, version, error));
    // dB per level and the preamp as /api/info tells them; the card's dB are not known, and
    // it has no preamp.
    const TSiteInfo site = siteInfo ? siteInfo() : TSiteInfo{};
    TImportAnswer answer = ImportAnswer(*body, site.dbPerLevel, site.preamp);
    respond(JsonText(answer.status, version, std::move(answer.body)));
}

void THttpApi::Ab(const THttpRequest& req, const TRouteMatch&, TRespond respond) {
    const unsigned version = req.version();
    // Which side plays would tell X.
    if (abx->Running()) return respond(JsonError(409, version, "an ABX session runs: see /api/abx"));
    const TEqCommand command = TEqCommand::SetAb(std::nullopt);
    RunCommand(fDoor, nullptr, command, [version, command, respond = std::move(respond)](TCommandAnswer&& answer) {
        if (!answer.Done()) return respond(Failure(version, answer));
        if (!*command.ab) return respond(JsonError(409, version, "this equalizer has no A/B comparison"));
        respond(Json(200, version, AbJson(**command.ab)));
    });
}

void THttpApi::SetAb(const THttpRequest& req, const TRouteMatch&, TRespond respond) {
    const unsigned version = req.version();
    std::string error;
    const auto request = ParseAbBody(req.body(), error);
    if (!request) return respond(JsonError(400, version, error));
    if (abx->Running()) return respond(JsonError(409, version, "an ABX session runs: see /api/abx"));
    const TEqCommand command = TEqCommand::SetAb(*request);
    RunCommand(fDoor, nullptr, command, [this, version, command, respond = std::move(respond)](TCommandAnswer&& answer) {
        if (!answer.Done()) return respond(Failure(version, answer));
        if (!*command.ab) return respond(JsonError(409, version, "this equalizer has no A/B comparison"));
        if (onAbChanged) onAbChanged(AbJson(**command.ab, "ab").dump());
        respond(Json(200, version, AbJson(**command.ab)));
    });
}

void THttpApi::Abx(const THttpRequest& req, const TRouteMatch&, TRespond respond) {
    respond(Json(200, req.version(), AbxJson(abx->View())));
}

void THttpApi::AbxStart(const THttpRequest& req, const TRouteMatch&, TRespond respond) {
    const unsigned version = req.version();
    std::string error;
    const auto trials = ParseAbxStartBody(req.body(), error);
    if (!trials) return respond(JsonError(400, version, error));
    // An equalizer without A/B has no ABX: asked before the session starts.
    const TEqCommand query = TEqCommand::SetAb(std::nullopt);
    RunCommand(fDoor, nullptr, query, [this, version, query, trials, respond = std::move(respond)](TCommandAnswer&& answer) {
        if (!answer.Done()) return respond(Failure(version, answer));
        if (!*query.ab) return respond(JsonError(409, version, "this equalizer has no A/B comparison"));
        const TAbx::TView view = abx->Start(*trials);
        if (onAbChanged) onAbChanged(AbxJson(view, "abx").dump());
        respond(Json(200, version, AbxJson(view)));
    });
}

void THttpApi::AbxPlay(const THttpRequest& req, const TRouteMatch&, TRespond respond) {
    const unsigned version = req.version();
    std::string error;
    const auto label = ParseAbxPlayBody(req.body(), error);
    if (!label) return respond(JsonError(400, version, error));
    const auto side = abx->SideOf(*label);
    if (!side) return respond(JsonError(409, version, "no ABX session runs: POST /api/abx/start"));
    // Every play is the same command whichever side it is, matched as the comparison's default.
    const TEqCommand command = TEqCommand::SetAb(TAbRequest{
        .which = *side == TAbSide::A ? TAbRequest::TWhich::A : TAbRequest::TWhich::B, .matched = true});
    RunCommand(fDoor, nullptr, command, [this, version, label, respond = std::move(respond)](TCommandAnswer&& answer) {
        if (!answer.Done()) return respond(Failure(version, answer));
        const TAbx::TView view = abx->Played(*label);
        if (onAbChanged) onAbChanged(AbxJson(view, "abx").dump());
        respond(Json(200, version, AbxJson(view)));
    });
}

void THttpApi::AbxAnswer(const THttpRequest& req, const TRouteMatch&, TRespond respond) {
    const unsigned version = req.version();
    std::string error;
    const auto answer = ParseAbxAnswerBody(req.body(), error);
    if (!answer) return respond(JsonError(400, version, error));
    const auto view = abx->Answer(*answer);
    if (!view) return respond(JsonError(409, version, "no ABX session runs: POST /api/abx/start"));
    if (onAbChanged) onAbChanged(AbxJson(*view, "abx").dump());
    respond(Json(200, version, AbxJson(*view)));
}

void THttpApi::Correction(const THttpRequest& req, const TRouteMatch&, TRespond respond) {
    if (!corrections) return respond(JsonError(404, req.version(), "not found"));
    respond(Json(200, req.version(), CorrectionJson(corrections->View())));
}

TCorrections::TDone THttpApi::CorrectionAnswer(unsigned version, TRespond respond) {
    return [this, version, respond = std::move(respond)](const TCorrections::TAnswer& answer) {
        switch (answer.result) {
        case TCorrections::TResult::Done:
            return respond(Json(200, version, CorrectionJson(corrections->View())));
        case TCorrections::TResult::BadFile: {
            TJson body = TJson::object();
            body["error"] = answer.error;
            body["line"] = answer.line;
            return respond(Json(400, version, body));
        }
        case TCorrections::TResult::NotHere:
            return respond(JsonError(409, version, answer.error));
        case TCorrections::TResult::Closed:
            return respond(JsonError(503, version, "the program is shutting down"));
        case TCorrections::TResult::WriteFailed:
            break;
        }
        respond(JsonError(500, version, answer.error));
    };
}

void THttpApi::ApplyCorrection(const THttpRequest& req, const TRouteMatch&, TRespond respond) {
    const unsigned version = req.version();
    if (!corrections) return respond(JsonError(404, version, "not found"));
    std::string error;
    auto body = ParseCorrectionBody(req.body(), error);
    if (!body) return respond(JsonError(400, version, error));
    corrections->Apply(body->text, std::move(body->name), std::move(body->output),
                       CorrectionAnswer(version, std::move(respond)));
}

void THttpApi::CorrectionOn(const THttpRequest& req, const TRouteMatch&, TRespond respond) {
    if (!corrections) return respond(JsonError(404, req.version(), "not found"));
    corrections->SetOn(true, CorrectionAnswer(req.version(), std::move(respond)));
}

void THttpApi::CorrectionOff(const THttpRequest& req, const TRouteMatch&, TRespond respond) {
    if (!corrections) return respond(JsonError(404, req.version(), "not found"));
    corrections->SetOn(false, CorrectionAnswer(req.version(), std::move(respond)));
}

void THttpApi::ClearCorrection(const THttpRequest& req, const TRouteMatch&, TRespond respond) {
    const unsigned version = req.version();
    if (!corrections) return respond(JsonError(404, version, "not found"));
    std::optional<std::string> output;
    std::string error;
    if (!ParseClearBody(req.body(), output, error)) return respond(JsonError(400, version, error));
    corrections->Clear(std::move(output), CorrectionAnswer(version, std::move(respond)));
}

}  // namespace orv::web
