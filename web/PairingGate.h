// The web remote's door keeper: which requests a device that is not paired may make (the
// page's own files, the pairing route), the pairing and device routes themselves, and the
// key a request carries (the browser's cookie, another client's Bearer header). The PC
// itself (a loopback peer) is always let through. The API behind knows nothing of it.
#pragma once

#include "web/HttpApi.h"
#include "web/Pairing.h"

#include <optional>
#include <string>
#include <string_view>

namespace orv::web {

// [Setup] WebAccess=: paired (the default) or anyone (as before pairing existed).
enum class TWebAccess { Paired, Anyone };
inline constexpr const char* kWebAccessKey = "WebAccess";
// "paired" / "anyone", any letter case; nullopt for anything else.
std::optional<TWebAccess> ParseWebAccess(std::string_view text);

// The browser's cookie that carries a device's key.
inline constexpr const char* kDeviceCookie = "orvatone_device";

// Who a connection's peer is.
struct TPeer {
    std::string address;  // for the guess limits; the IP address as text
    bool loopback = false;
};

// The key a request carries: "Authorization: Bearer KEY", else the device cookie; "" none.
std::string RequestToken(const THttpRequest& req);

class TPairingGate {
public:
    // `api`: for the Host and Origin rules and the addresses the pairing link names.
    TPairingGate(TWebAccess access, TPairing& pairing, const THttpApi& api);

    struct TAdmission {
        std::optional<THttpResponse> answer;  // set: the gate answered (a pairing route, a refusal)
        std::string device;                   // the paired device that asked; "" the PC or nobody
    };
    // Called for every request before the API sees it; `upgrade`: a WebSocket upgrade.
    TAdmission Admit(const THttpRequest& req, const TPeer& peer, bool upgrade);

private:
    std::optional<THttpResponse> Route(const THttpRequest& req, const TPeer& peer, bool allowed,
                                       const std::string& device);
    THttpResponse PairRequest(const THttpRequest& req, const TPeer& peer);
    THttpResponse NewCodes(const THttpRequest& req);
    THttpResponse Devices(const THttpRequest& req);
    THttpResponse ChangeDevice(const THttpRequest& req, const std::string& id);

    TWebAccess fAccess;
    TPairing& fPairing;
    const THttpApi& fApi;
};

}  // namespace orv::web
