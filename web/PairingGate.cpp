#include "web/PairingGate.h"

#include "web/HostCheck.h"
#include "web/Info.h"

#include <boost/beast/http/field.hpp>

#include <nlohmann/json.hpp>

namespace orv::web {

namespace {

namespace http = boost::beast::http;
using TJsonValue = nlohmann::ordered_json;

// Ten years: a pairing lasts until the user revokes it.
constexpr const char* kCookieLifetime = "315360000";

constexpr std::string_view kPairPath = "/api/pair";
constexpr std::string_view kCodesPath = "/api/pair/codes";
constexpr std::string_view kDevicesPath = "/api/devices";

THttpResponse JsonAnswer(unsigned status, unsigned version, const TJsonValue& value) {
    return Respond(status, version, value.dump(), "application/json");
}

TJsonValue DeviceJson(const TDevice& d) {
    return {{"id", d.id}, {"name", d.name}, {"pairedAt", d.pairedAt}, {"lastSeen", d.lastSeen}};
}

std::string_view PathOf(std::string_view target) { return target.substr(0, target.find('?')); }

// The JSON object of a body: {} for none; nullopt (with `error`) for anything else.
std::optional<nlohmann::json> BodyObject(const THttpRequest& req, std::string& error) {
    if (req.body().empty()) return nlohmann::json::object();
    if (!IsJsonContentType(req[http::field::content_type])) {
        error = "the body must be application/json";
        return std::nullopt;
    }
    auto value = nlohmann::json::parse(req.body(), nullptr, false);
    if (!value.is_object()) {
        error = "the body must be a JSON object";
        return std::nullopt;
    }
    return value;
}

THttpResponse NotOnThePc(unsigned version) {
    return JsonError(403, version, "devices and pairing codes are managed on the PC itself");
}

}  // namespace

std::optional<TWebAccess> ParseWebAccess(std::string_view text) {
    const std::string word = AsciiLower(text);
    if (word == "paired") return TWebAccess::Paired;
    if (word == "anyone") return TWebAccess::Anyone;
    return std::nullopt;
}

std::string RequestToken(const THttpRequest& req) {
    const auto authorization = req.find(http::field::authorization);
    if (authorization != req.end()) {
        const std::string_view value = authorization->value();
        constexpr std::string_view kBearer = "bearer ";
        if (value.size() > kBearer.size() && AsciiLower(value.substr(0, kBearer.size())) == kBearer) {
            return std::string(value.substr(kBearer.size()));
        }
        return {};
    }
    for (auto it = req.find(http::field::cookie); it != req.end() && it->name() == http::field::cookie; ++it) {
        std::string_view cookies = it->value();
        while (!cookies.empty()) {
            const auto end = cookies.find(';');
            std::string_view pair = cookies.substr(0, end);
            cookies = end == std::string_view::npos ? std::string_view() : cookies.substr(end + 1);
            while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
            const auto equals = pair.find('=');
            if (equals != std::string_view::npos && pair.substr(0, equals) == kDeviceCookie) {
                return std::string(pair.substr(equals + 1));
            }
        }
    }
    return {};
}

TPairingGate::TPairingGate(TWebAccess access, TPairing& pairing, const THttpApi& api)
    : fAccess(access), fPairing(pairing), fApi(api) {}

TPairingGate::TAdmission TPairingGate::Admit(const THttpRequest& req, const TPeer& peer, bool upgrade) {
    TAdmission admission;
    const std::string_view path = PathOf(req.target());
    const bool ownRoute = path.starts_with(kPairPath) || path.starts_with(kDevicesPath);
    // The PC, or anyone where anyone may: served as before, the key not even looked at.
    if (!ownRoute && (peer.loopback || fAccess == TWebAccess::Anyone)) return admission;
    if (!peer.loopback) {
        if (const auto device = fPairing.Authorize(RequestToken(req))) admission.device = device->id;
    }
    const bool allowed = peer.loopback || fAccess == TWebAccess::Anyone || !admission.device.empty();
    // The Host and Origin rules come first, answered as the API answers them.
    if (!fApi.UpgradeAllowed(req)) return admission;
    if (!upgrade) {
        admission.answer = Route(req, peer, allowed, admission.device);
        if (admission.answer || allowed) return admission;
        // The page's own files stay open: it shows the pairing screen.
        if (!path.starts_with("/api/")) return admission;
    } else if (allowed) {
        return admission;
    }
    THttpResponse res = JsonError(401, req.version(),
                                  "this device is not paired: open the page and enter the code shown on the PC");
    res.set(http::field::www_authenticate, "Bearer realm=\"orvatone\"");
    admission.answer = std::move(res);
    return admission;
}

std::optional<THttpResponse> TPairingGate::Route(const THttpRequest& req, const TPeer& peer, bool allowed,
                                                 const std::string& device) {
    const std::string_view path = PathOf(req.target());
    const unsigned version = req.version();
    const auto method = req.method();
    if (path == kPairPath) {
        if (method == http::verb::post) return PairRequest(req, peer);
        if (method == http::verb::get) {
            TJsonValue state{{"access", fAccess == TWebAccess::Paired ? "paired" : "anyone"},
                             {"allowed", allowed},
                             {"pc", peer.loopback},
                             {"paired", !device.empty()}};
            return JsonAnswer(200, version, state);
        }
        THttpResponse res = JsonError(405, version, "method not allowed");
        res.set(http::field::allow, "GET, POST");
        return res;
    }
    if (path == kCodesPath) {
        if (!peer.loopback) return NotOnThePc(version);
        if (method != http::verb::post) {
            THttpResponse res = JsonError(405, version, "method not allowed");
            res.set(http::field::allow, "POST");
            return res;
        }
        return NewCodes(req);
    }
    if (path == kDevicesPath || path.starts_with(std::string(kDevicesPath) + "/")) {
        if (!peer.loopback) return NotOnThePc(version);
        if (path == kDevicesPath) {
            if (method == http::verb::get) return Devices(req);
            THttpResponse res = JsonError(405, version, "method not allowed");
            res.set(http::field::allow, "GET");
            return res;
        }
        return ChangeDevice(req, std::string(path.substr(kDevicesPath.size() + 1)));
    }
    return std::nullopt;
}

THttpResponse TPairingGate::PairRequest(const THttpRequest& req, const TPeer& peer) {
    const unsigned version = req.version();
    std::string error;
    const auto body = BodyObject(req, error);
    if (!body) return JsonError(error.starts_with("the body must be application") ? 415 : 400, version, error);
    const auto code = body->find("code");
    if (code == body->end() || !code->is_string() || code->get_ref<const std::string&>().empty() ||
        code->get_ref<const std::string&>().size() > 64) {
        return JsonError(400, version, "the body needs \"code\": the code shown on the PC");
    }
    std::string name;
    if (const auto given = body->find("name"); given != body->end() && given->is_string()) name = *given;
    if (CleanDeviceName(name).empty()) name = DeviceNameFromUserAgent(req[http::field::user_agent]);
    const auto wantsToken = body->find("token");
    const bool giveToken = wantsToken != body->end() && wantsToken->is_boolean() && wantsToken->get<bool>();

    // A code typed with spaces ("123 456") is the same code.
    std::string typed;
    for (const char c : code->get_ref<const std::string&>()) {
        if (c != ' ' && c != '-') typed += c;
    }
    const auto result = fPairing.Pair(typed, peer.address, name);
    switch (result.status) {
    case TPairing::TPairStatus::Paired:
        break;
    case TPairing::TPairStatus::Limited: {
        THttpResponse res = JsonError(429, version, "too many wrong codes: wait a few minutes, then ask the PC for a new code");
        res.set(http::field::retry_after,
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kGuessWindow).count()));
        return res;
    }
    case TPairing::TPairStatus::Full:
        return JsonError(409, version, "there are 100 paired devices already: remove one on the PC first");
    case TPairing::TPairStatus::WriteFailed:
        return JsonError(500, version, "the paired devices could not be saved");
    default:
        return JsonError(401, version, "wrong or expired code: enter the code the PC shows now");
    }
    TJsonValue answer{{"device", DeviceJson(result.device)}};
    if (giveToken) answer["token"] = result.token;
    THttpResponse res = JsonAnswer(200, version, answer);
    if (!giveToken) {
        res.set(http::field::set_cookie, std::string(kDeviceCookie) + "=" + result.token +
                                             "; Path=/; Max-Age=" + kCookieLifetime + "; HttpOnly; SameSite=Strict");
    }
    return res;
}

THttpResponse TPairingGate::NewCodes(const THttpRequest& req) {
    const auto codes = fPairing.NewCodes();
    TSiteInfo info = fApi.siteInfo ? fApi.siteInfo() : TSiteInfo{};
    TJsonValue urls = TJsonValue::array();
    for (const std::string& url : PageUrls(info)) urls.push_back(url + "#pair=" + codes.link);
    TJsonValue answer{{"code", codes.code},
                      {"url", urls.empty() ? TJsonValue(nullptr) : urls.front()},
                      {"urls", urls},
                      {"link", codes.link},
                      {"expiresIn", codes.lifetime.count()}};
    return JsonAnswer(200, req.version(), answer);
}

THttpResponse TPairingGate::Devices(const THttpRequest& req) {
    TJsonValue list = TJsonValue::array();
    for (const TDevice& device : fPairing.Devices()) list.push_back(DeviceJson(device));
    return JsonAnswer(200, req.version(), TJsonValue{{"devices", list}});
}

THttpResponse TPairingGate::ChangeDevice(const THttpRequest& req, const std::string& id) {
    const unsigned version = req.version();
    const auto method = req.method();
    if (method == http::verb::delete_) {
        switch (fPairing.Revoke(id)) {
        case TPairing::TChange::Done: {
            THttpResponse res{http::status::no_content, version};
            res.set(http::field::server, kServerName);
            return res;
        }
        case TPairing::TChange::NotFound:
            return JsonError(404, version, "no such device");
        default:
            return JsonError(500, version, "the device is refused now, but the devices file could not be written: "
                                           "it would be back after a restart");
        }
    }
    if (method != http::verb::put) {
        THttpResponse res = JsonError(405, version, "method not allowed");
        res.set(http::field::allow, "PUT, DELETE");
        return res;
    }
    std::string error;
    const auto body = BodyObject(req, error);
    if (!body) return JsonError(error.starts_with("the body must be application") ? 415 : 400, version, error);
    const auto name = body->find("name");
    if (name == body->end() || !name->is_string()) return JsonError(400, version, "the body needs \"name\"");
    switch (fPairing.Rename(id, name->get<std::string>())) {
    case TPairing::TChange::Done:
        break;
    case TPairing::TChange::NotFound:
        return JsonError(404, version, "no such device");
    case TPairing::TChange::Exists:
        return JsonError(409, version, "another device has that name");
    case TPairing::TChange::BadName:
        return JsonError(400, version, "a device's name needs a letter or a digit");
    default:
        return JsonError(500, version, "the paired devices could not be saved");
    }
    for (const TDevice& device : fPairing.Devices()) {
        if (device.id == id) return JsonAnswer(200, version, DeviceJson(device));
    }
    return JsonError(404, version, "no such device");
}

}  // namespace orv::web
