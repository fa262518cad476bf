// The web remote's API as a function from a request to a response, without sockets: the
// Host and Origin checks, the routes mapped into the app's commands, presets, the page's
// files. The connection only reads a request, hands it here and writes what comes back.
#pragma once

#include "app/Abx.h"
#include "app/AutoPresets.h"
#include "app/Corrections.h"
#include "app/EqCommand.h"
#include "app/Presets.h"
#include "web/HostCheck.h"
#include "web/Info.h"
#include "web/WebApi.h"

#include "OrvatoneVersion.h"

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orv::web {

using THttpRequest = boost::beast::http::request<boost::beast::http::string_body>;
using THttpResponse = boost::beast::http::response<boost::beast::http::string_body>;

// What every response of ours carries: the server's name, the type, no caching, no sniffing.
THttpResponse Respond(unsigned status, unsigned version, std::string body, std::string_view type);
THttpResponse JsonError(unsigned status, unsigned version, std::string_view message);
// The bytes Beast's serializer would send for `res` (a body of known length, never chunked),
// in one string, so that a response takes one send.
std::string Serialize(const THttpResponse& res);

// What goes back on a connection: one response's bytes, and whether the connection stays open.
struct THttpReply {
    std::string bytes;
    bool keepAlive = false;
};
// `res` as the answer to a request that asked to keep its connection open (`keepAlive`) or not.
// `head`: the answer to a HEAD request, the same fields (its length too) without the body.
THttpReply Finish(THttpResponse res, bool keepAlive, bool head = false);
// The same bytes as Finish(JsonText 200 with `body`), written straight, without a field table.
THttpReply JsonOkReply(unsigned version, std::string_view body, bool keepAlive);

// GET /api/rules's answer: the rules, and whether they can apply here.
TJson RulesStateJson(const TAutoPresets& autoPresets);

class THttpApi {
public:
    // `model`: the card's model name as the API reports it; `hostNames`: this machine's name
    // and the WebHosts names, which the Host header may give.
    THttpApi(IEqDoor& door, TPresetStore& presets, std::string model, THostNames hostNames);

    // Called, on whichever thread made it, after a preset was saved, renamed or deleted.
    std::function<void()> onPresetsChanged;
    // The automatic presets' rules (GET and PUT /api/rules); null: the routes answer 404.
    TAutoPresets* autoPresets = nullptr;
    // The headphone corrections (/api/correction); null: those routes answer 404.
    TCorrections* corrections = nullptr;
    // Called, on whichever thread ran it, with the {"type":"ab"} message after the A/B
    // comparison was switched (POST /api/ab).
    std::function<void(const std::string& message)> onAbChanged;
    // The ABX session (/api/abx); its pushes go through onAbChanged too. Replaceable by tests
    // (a coin of their own).
    std::shared_ptr<TAbx> abx = std::make_shared<TAbx>();
    // What GET /api/info answers (the server's ports and addresses); unset: the names alone.
    std::function<TSiteInfo()> siteInfo;

    using TRespond = std::function<void(THttpResponse&&)>;
    // Answers `req` by calling `respond` exactly once: at once, from this call, for what needs
    // no command and for a command the door runs here and now (a state query on the Linux
    // host); else later, from the thread that ran the command. The answer as a response
    // object, for a reader of its fields (the tests); a connection uses Serve.
    void Handle(const THttpRequest& req, TRespond respond);
    // Handle, answered as the bytes to send (Finish of Handle's response): what a connection
    // serves. A command's state answer is written straight into them.
    using TReply = std::function<void(THttpReply&&)>;
    void Serve(const THttpRequest& req, TReply reply);

    // The Host and Origin rules for a WebSocket upgrade.
    bool UpgradeAllowed(const THttpRequest& req) const;

    // The route a request takes, a row of the table below (the WebSocket upgrade, the tests
    // and the fuzzer ask too).
    static TRouteMatch Route(std::string_view method, std::string_view target);
    static bool IsEvents(const TRouteMatch& route);

    // The routes, one row each: the method and path, then either the body parser that makes
    // the route's command of the vocabulary (answered with the state) or the route's handler.
    using TCommandParser = std::optional<TEqCommand> (*)(const TRouteMatch& route, std::string_view body,
                                                         std::string& error);
    using THandler = void (THttpApi::*)(const THttpRequest& req, const TRouteMatch& route, TRespond respond);
    struct TRouteRow {
        TRoutePattern pattern;
        TCommandParser command = nullptr;
        THandler handler = nullptr;
    };
    static std::span<const TRouteRow> Routes();

    const std::string& HostName() const { return fHostNames.ownName; }
    // GET /api/presets's answer (and the live clients' "presets" message, with `type`): the
    // presets, and what the user must hear about the presets and rules files.
    TJson PresetsAnswer(std::string_view type = {}) const;
    std::vector<std::string> Problems() const;

private:
    // A request's answer: a response, or a command's state (200, `state` as its JSON body).
    struct TAnswer {
        unsigned version = 11;
        std::optional<THttpResponse> response;
        std::string state;
    };
    using TAnswerTo = std::function<void(TAnswer&&)>;
    void Dispatch(const THttpRequest& req, TAnswerTo answer);
    void Command(unsigned version, const TEqCommand& command, TAnswerTo answer);

    void Page(const THttpRequest& req, const TRouteMatch& route, TRespond respond);
    void Presets(const THttpRequest& req, const TRouteMatch& route, TRespond respond);
    void SavePreset(const THttpRequest& req, const TRouteMatch& route, TRespond respond);
    void DeletePreset(const THttpRequest& req, const TRouteMatch& route, TRespond respond);
    void RenamePreset(const THttpRequest& req, const TRouteMatch& route, TRespond respond);
    void Events(const THttpRequest& req, const TRouteMatch& route, TRespond respond);
    void Info(const THttpRequest& req, const TRouteMatch& route, TRespond respond);
    void Rules(const THttpRequest& req, const TRouteMatch& route, TRespond respond);
    void ReplaceRules(const THttpRequest& req, const TRouteMatch& route, TRespond respond);
    void Import(const THttpRequest& req, const TRouteMatch& route, TRespond respond);
    void Correction(const THttpRequest& req, const TRouteMatch& route, TRespond respond);
    void ApplyCorrection(const THttpRequest& req, const TRouteMatch& route, TRespond respond);
    void CorrectionOn(const THttpRequest& req, const TRouteMatch& route, TRespond respond);
    void CorrectionOff(const THttpRequest& req, const TRouteMatch& route, TRespond respond);
    void ClearCorrection(const THttpRequest& req, const TRouteMatch& route, TRespond respond);
    void Ab(const THttpRequest& req, const TRouteMatch& route, TRespond respond);
    void SetAb(const THttpRequest& req, const TRouteMatch& route, TRespond respond);
    void Abx(const THttpRequest& req, const TRouteMatch& route, TRespond respond);
    void AbxStart(const THttpRequest& req, const TRouteMatch& route, TRespond respond);
    void AbxPlay(const THttpRequest& req, const TRouteMatch& route, TRespond respond);
    void AbxAnswer(const THttpRequest& req, const TRouteMatch& route, TRespond respond);
    // A correction route's answer once its change plays: the correction, or why not.
    TCorrections::TDone CorrectionAnswer(unsigned version, TRespond respond);

    IEqDoor& fDoor;
    TPresetStore& fPresets;
    THostNames fHostNames;
    const TStateWriter fStateAnswer;  // GET /api/state and the commands' answers
};

}  // namespace orv::web
