// The web remote: HTTP/1.1 and WebSocket on a port of its own, serving the page, the JSON
// API and live state on an io context it is given. This part accepts, starts and stops;
// the connection, the API and the WebSocket hub are files of their own.
#pragma once

#include "app/EqDoor.h"
#include "platform/Playback.h"
#include "web/WebLimits.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace boost::asio {
class io_context;
}

namespace orv {
class TAutoPresets;
class TCorrections;
class TPresetStore;
}

namespace orv::web {

struct TSiteInfo;

// What the web remote tells about where it can be reached, and which names it answers to.
struct TWebSite {
    std::vector<std::string> webHosts;  // [Setup] WebHosts=, as ParseWebHosts gives them
    std::uint16_t linePort = 0;         // the line protocol's port, for /api/info
    // The addresses a phone can use, best first; asked on every /api/info. nullptr: none.
    std::function<std::vector<std::string>()> addresses;
    std::optional<double> dbPerLevel;  // for /api/info; empty where the equalizer does not tell
    bool preamp = false;               // for /api/info: the equalizer has a preamp
    std::string correction;            // for /api/info: "exact", "fitted", "" (none)
    // Where the equalizer plays to, asked on every /api/info; nullptr where nobody knows.
    std::function<std::optional<TPlaybackOutput>()> output;
};

// Names the port and the system's reason ("Address already in use", "Permission denied").
inline std::string WebBindFailedMessage(std::uint16_t port, const std::string& reason) {
    return "Web remote: Could not bind socket to port " + std::to_string(port) + ": " + reason + ".";
}

class TWebServer {
public:
    // `model`: the card's model name, as the API reports it.
    TWebServer(IEqDoor& door, TPresetStore& presets, std::string model, TWebLimits limits = {});
    ~TWebServer();  // Stop()
    TWebServer(const TWebServer&) = delete;
    TWebServer& operator=(const TWebServer&) = delete;

    // Listens on 0.0.0.0 and, where the system has IPv6, :: on `port` (0: the system
    // chooses), serving on `io`'s threads, which its owner runs. Raises NetworkError and
    // listens on nothing when an endpoint cannot be bound.
    void Start(boost::asio::io_context& io, std::uint16_t port);
    // Stops listening and closes every connection; the io threads finish the closing. Call
    // before those threads are stopped. Nothing when not started.
    void Stop();

    // The card's value changed outside the program (a change notice from the system, on
    // any thread): the live clients hear of it. The first call ends the reading of the card
    // every watchInterval, which stands in for notices where the system gives none.
    void CardChanged();

    // Before Start.
    void SetSite(TWebSite site);
    // Before Start: the automatic presets' rules the API edits (and the live clients hear
    // of), which must outlive the server. Unset: /api/rules is not found.
    void SetAutoPresets(TAutoPresets* autoPresets) { fAutoPresets = autoPresets; }
    // Before Start: the headphone corrections (/api/correction; the live clients hear of
    // their changes), which must outlive the server. Unset: those routes are not found.
    void SetCorrections(TCorrections* corrections) { fCorrections = corrections; }
    // What /api/info answers now (after Start: the port it listens on).
    TSiteInfo Info() const;

    std::vector<std::uint16_t> BoundPorts() const;
    std::size_t ConnectionCount() const;

    struct TCore;

private:
    IEqDoor& fDoor;
    TPresetStore& fPresets;
    std::string fModel;
    TWebLimits fLimits;
    TWebSite fSite;
    TAutoPresets* fAutoPresets = nullptr;
    TCorrections* fCorrections = nullptr;
    std::shared_ptr<TCore> fCore;
};

}  // namespace orv::web
