// DNS-SD through the Avahi daemon (avahi-client over D-Bus). Announcing runs on Avahi's own
// thread; with AVAHI_CLIENT_NO_FAIL the client waits for a daemon that is not there yet and
// connects again when it restarts, and the services are registered anew each time.
#include "platform/ServiceDiscovery.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/simple-watch.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <ostream>
#include <string>

namespace orv {

namespace {

class TAvahiAnnouncement final : public IServiceAnnouncement {
public:
    TAvahiAnnouncement(std::vector<TServiceRecord> records, std::ostream& messages)
        : fRecords(std::move(records)), fMessages(messages) {
        fPoll = avahi_threaded_poll_new();
        if (!fPoll) {
            fMessages << "DNS-SD: Avahi could not start; the web remote is not announced in the network" << std::endl;
            return;
        }
        int error = 0;
        fClient = avahi_client_new(avahi_threaded_poll_get(fPoll), AVAHI_CLIENT_NO_FAIL, &ClientChanged, this, &error);
        if (!fClient) {
            fMessages << "DNS-SD: no Avahi daemon (" << avahi_strerror(error)
                      << "); the web remote is not announced in the network" << std::endl;
            return;
        }
        avahi_threaded_poll_start(fPoll);
    }

    ~TAvahiAnnouncement() override {
        if (!fPoll) return;
        avahi_threaded_poll_stop(fPoll);
        // Freeing the group withdraws its services from the daemon.
        if (fGroup) avahi_entry_group_free(fGroup);
        if (fClient) avahi_client_free(fClient);
        avahi_threaded_poll_free(fPoll);
    }

    std::string HostName() const override {
        std::lock_guard lock(fHostNameMutex);
        return fHostName;
    }

private:
    void SetHostName(const char* name) {
        std::lock_guard lock(fHostNameMutex);
        fHostName = name ? name : "";
    }

    // On Avahi's thread from here on (and inside avahi_client_new).
    static void ClientChanged(AvahiClient* client, AvahiClientState state, void* data) {
        auto* self = static_cast<TAvahiAnnouncement*>(data);
        switch (state) {
        case AVAHI_CLIENT_S_RUNNING:
            self->SetHostName(avahi_client_get_host_name_fqdn(client));
            self->Register(client);
            break;
        case AVAHI_CLIENT_S_COLLISION:
        case AVAHI_CLIENT_S_REGISTERING:
            // The host name changes: the records go and come back once it settles.
            self->SetHostName(nullptr);
            if (self->fGroup) avahi_entry_group_reset(self->fGroup);
            break;
        case AVAHI_CLIENT_CONNECTING:
            self->SetHostName(nullptr);
            if (!self->fToldWaiting) {
                self->fToldWaiting = true;
                self->fMessages << "DNS-SD: no Avahi daemon yet; the web remote is announced once one runs"
                                << std::endl;
            }
            break;
        case AVAHI_CLIENT_FAILURE:
            self->SetHostName(nullptr);
            if (avahi_client_errno(client) == AVAHI_ERR_DISCONNECTED) {
                // The daemon went away: a new client waits for it to come back.
                if (self->fGroup) avahi_entry_group_free(self->fGroup);
                self->fGroup = nullptr;
                avahi_client_free(client);
                int error = 0;
                self->fClient = avahi_client_new(avahi_threaded_poll_get(self->fPoll), AVAHI_CLIENT_NO_FAIL,
                                                 &ClientChanged, self, &error);
            } else {
                self->fMessages << "DNS-SD: " << avahi_strerror(avahi_client_errno(client)) << std::endl;
            }
            break;
        }
    }

    static void GroupChanged(AvahiEntryGroup* group, AvahiEntryGroupState state, void* data) {
        auto* self = static_cast<TAvahiAnnouncement*>(data);
        if (state == AVAHI_ENTRY_GROUP_COLLISION) {
            // Another machine announces the same name: take "NAME #2" and so on.
            for (auto& record : self->fRecords) {
                char* alternative = avahi_alternative_service_name(record.name.c_str());
                record.name = alternative;
                avahi_free(alternative);
            }
            avahi_entry_group_reset(group);
            self->AddServices(avahi_entry_group_get_client(group));
        } else if (state == AVAHI_ENTRY_GROUP_FAILURE) {
            self->fMessages << "DNS-SD: "
                            << avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(group))) << std::endl;
        }
    }

    void Register(AvahiClient* client) {
        fClient = client;
        if (!fGroup) fGroup = avahi_entry_group_new(client, &GroupChanged, this);
        if (!fGroup) {
            fMessages << "DNS-SD: " << avahi_strerror(avahi_client_errno(client)) << std::endl;
            return;
        }
        if (avahi_entry_group_is_empty(fGroup)) AddServices(client);
    }

    void AddServices(AvahiClient* client) {
        for (const auto& record : fRecords) {
            AvahiStringList* txt = nullptr;
            for (auto it = record.txt.rbegin(); it != record.txt.rend(); ++it) txt = avahi_string_list_add(txt, it->c_str());
            const int rc = avahi_entry_group_add_service_strlst(fGroup, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                                AvahiPublishFlags(0), record.name.c_str(),
                                                                record.type.c_str(), nullptr, nullptr, record.port, txt);
            avahi_string_list_free(txt);
            if (rc < 0) {
                fMessages << "DNS-SD: " << record.type << ": " << avahi_strerror(rc) << std::endl;
                avahi_entry_group_reset(fGroup);
                return;
            }
        }
        const int rc = avahi_entry_group_commit(fGroup);
        if (rc < 0) fMessages << "DNS-SD: " << avahi_strerror(rc) << std::endl;
        (void)client;
    }

    std::vector<TServiceRecord> fRecords;
    std::ostream& fMessages;
    AvahiThreadedPoll* fPoll = nullptr;
    AvahiClient* fClient = nullptr;
    AvahiEntryGroup* fGroup = nullptr;
    bool fToldWaiting = false;
    mutable std::mutex fHostNameMutex;
    std::string fHostName;  // the daemon's NAME.local while it runs, else empty
};

// ---- browsing ----

struct TBrowse {
    AvahiSimplePoll* poll = nullptr;
    std::map<std::string, TFoundServer> found;  // by instance name
};

void Resolved(AvahiServiceResolver* resolver, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event,
              const char* name, const char*, const char*, const char* host, const AvahiAddress* address,
              uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags, void* data) {
    auto* browse = static_cast<TBrowse*>(data);
    if (event == AVAHI_RESOLVER_FOUND && name) {
        TFoundServer server;
        server.name = name;
        server.host = host ? host : "";
        char text[AVAHI_ADDRESS_STR_MAX] = {};
        if (address) avahi_address_snprint(text, sizeof text, address);
        server.address = text;
        server.linePort = port;
        if (AvahiStringList* web = avahi_string_list_find(txt, "web")) {
            char* key = nullptr;
            char* value = nullptr;
            if (avahi_string_list_get_pair(web, &key, &value, nullptr) == 0 && value) {
                const long p = std::strtol(value, nullptr, 10);
                if (p > 0 && p < 65536) server.webPort = static_cast<std::uint16_t>(p);
            }
            avahi_free(key);
            avahi_free(value);
        }
        browse->found.emplace(server.name, server);
    }
    avahi_service_resolver_free(resolver);
}

void Browsed(AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
             const char* name, const char* type, const char* domain, AvahiLookupResultFlags, void* data) {
    auto* browse = static_cast<TBrowse*>(data);
    AvahiClient* client = avahi_service_browser_get_client(browser);
    switch (event) {
    case AVAHI_BROWSER_NEW:
        // IPv4 first: an address a phone and the client can use most often.
        avahi_service_resolver_new(client, interface, protocol, name, type, domain, AVAHI_PROTO_INET,
                                   AvahiLookupFlags(0), &Resolved, browse);
        break;
    case AVAHI_BROWSER_FAILURE:
        avahi_simple_poll_quit(browse->poll);
        break;
    default:
        break;
    }
}

}  // namespace

std::unique_ptr<IServiceAnnouncement> AnnounceServices(std::vector<TServiceRecord> records, std::ostream& messages) {
    return std::make_unique<TAvahiAnnouncement>(std::move(records), messages);
}

std::optional<std::vector<TFoundServer>> BrowseServers(std::chrono::milliseconds timeout, std::string& error) {
    using TClock = std::chrono::steady_clock;
    TBrowse browse;
    browse.poll = avahi_simple_poll_new();
    if (!browse.poll) {
        error = "Avahi could not start";
        return std::nullopt;
    }
    int code = 0;
    AvahiClient* client = avahi_client_new(avahi_simple_poll_get(browse.poll), AvahiClientFlags(0), nullptr, nullptr, &code);
    if (!client) {
        error = std::string("no Avahi daemon to ask (") + avahi_strerror(code) + ")";
        avahi_simple_poll_free(browse.poll);
        return std::nullopt;
    }
    AvahiServiceBrowser* browser = avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                             kLineServiceType, nullptr, AvahiLookupFlags(0),
                                                             &Browsed, &browse);
    if (!browser) {
        error = std::string("Avahi: ") + avahi_strerror(avahi_client_errno(client));
        avahi_client_free(client);
        avahi_simple_poll_free(browse.poll);
        return std::nullopt;
    }
    // The whole timeout: servers elsewhere in the network answer over a second or so.
    const auto end = TClock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - TClock::now()).count();
        if (left <= 0) break;
        if (avahi_simple_poll_iterate(browse.poll, static_cast<int>(std::min<long long>(left, 100))) != 0) break;
    }
    avahi_service_browser_free(browser);
    avahi_client_free(client);  // frees the resolvers still running
    avahi_simple_poll_free(browse.poll);
    std::vector<TFoundServer> servers;
    for (auto& [name, server] : browse.found) servers.push_back(std::move(server));
    return servers;
}

}  // namespace orv
