// DNS-SD through dnsapi.dll's DnsServiceRegister / DnsServiceDeRegister / DnsServiceBrowse
// (Windows 10 1809 and later), looked up at run time: older Windows and Wine 8 lack them,
// and a linked import would stop the program at start. Absent: nothing is announced or found.
#include "platform/ServiceDiscovery.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <windns.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

namespace orv {

namespace {

// MinGW's headers lack it: "the request is pending", the usual answer of the async calls.
constexpr DWORD kDnsRequestPending = 9506;
constexpr ULONG kDnsQueryRequestVersion1 = 1;

using TRegister = DWORD(WINAPI*)(PDNS_SERVICE_REGISTER_REQUEST, PDNS_SERVICE_CANCEL);
using TConstruct = PDNS_SERVICE_INSTANCE(WINAPI*)(PCWSTR, PCWSTR, PIP4_ADDRESS, PIP6_ADDRESS, WORD, WORD, WORD,
                                                  DWORD, PCWSTR*, PCWSTR*);
using TFreeInstance = VOID(WINAPI*)(PDNS_SERVICE_INSTANCE);
using TBrowse = DNS_STATUS(WINAPI*)(PDNS_SERVICE_BROWSE_REQUEST, PDNS_SERVICE_CANCEL);
using TBrowseCancel = DNS_STATUS(WINAPI*)(PDNS_SERVICE_CANCEL);
using TFreeRecords = VOID(WINAPI*)(PVOID, DNS_FREE_TYPE);

struct TDnsApi {
    TRegister registerService = nullptr;
    TRegister deregisterService = nullptr;
    TConstruct construct = nullptr;
    TFreeInstance freeInstance = nullptr;
    TBrowse browse = nullptr;
    TBrowseCancel browseCancel = nullptr;
    TFreeRecords freeRecords = nullptr;
};

template <typename T>
T Find(HMODULE module, const char* name) {
    return reinterpret_cast<T>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

const TDnsApi& DnsApi() {
    static const TDnsApi api = [] {
        TDnsApi a;
        // dnsapi.dll is a known DLL (always the system's); it stays loaded for the run.
        HMODULE module = ::LoadLibraryW(L"dnsapi.dll");
        if (!module) return a;
        a.registerService = Find<TRegister>(module, "DnsServiceRegister");
        a.deregisterService = Find<TRegister>(module, "DnsServiceDeRegister");
        a.construct = Find<TConstruct>(module, "DnsServiceConstructInstance");
        a.freeInstance = Find<TFreeInstance>(module, "DnsServiceFreeInstance");
        a.browse = Find<TBrowse>(module, "DnsServiceBrowse");
        a.browseCancel = Find<TBrowseCancel>(module, "DnsServiceBrowseCancel");
        a.freeRecords = Find<TFreeRecords>(module, "DnsFree");
        return a;
    }();
    return api;
}

std::wstring Wide(const std::string& text) {
    if (text.empty()) return {};
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::string Narrow(const wchar_t* text) {
    if (!text) return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return {};
    std::string out(static_cast<std::size_t>(n - 1), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    return out;
}

std::string ComputerName() {
    wchar_t name[256] = {};
    DWORD size = 255;
    if (!::GetComputerNameExW(ComputerNameDnsHostname, name, &size)) return {};
    return Narrow(name);
}

// One registered service: the request stays alive until it is deregistered.
struct TRegistration {
    PDNS_SERVICE_INSTANCE instance = nullptr;
    DNS_SERVICE_REGISTER_REQUEST request{};
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
};

VOID WINAPI RegisterDone(DWORD, PVOID context, PDNS_SERVICE_INSTANCE instance) {
    auto* registration = static_cast<TRegistration*>(context);
    const auto& api = DnsApi();
    if (instance && api.freeInstance) api.freeInstance(instance);
    std::lock_guard lock(registration->mutex);
    registration->finished = true;
    registration->done.notify_all();
}

class TWin32Announcement final : public IServiceAnnouncement {
public:
    explicit TWin32Announcement(const std::vector<TServiceRecord>& records) {
        const auto& api = DnsApi();
        if (!api.registerService || !api.deregisterService || !api.construct || !api.freeInstance) return;
        const std::wstring host = Wide(ComputerName() + ".local");
        for (const auto& record : records) {
            auto registration = std::make_unique<TRegistration>();
            const std::wstring name = Wide(record.name + "." + record.type + ".local");
            std::vector<std::wstring> keys, values;
            for (const auto& txt : record.txt) {
                const auto eq = txt.find('=');
                keys.push_back(Wide(txt.substr(0, eq)));
                values.push_back(eq == std::string::npos ? std::wstring() : Wide(txt.substr(eq + 1)));
            }
            std::vector<PCWSTR> keyPointers, valuePointers;
            for (std::size_t i = 0; i < keys.size(); ++i) {
                keyPointers.push_back(keys[i].c_str());
                valuePointers.push_back(values[i].c_str());
            }
            registration->instance =
                api.construct(name.c_str(), host.c_str(), nullptr, nullptr, record.port, 0, 0,
                              static_cast<DWORD>(keys.size()), keyPointers.data(), valuePointers.data());
            if (!registration->instance) continue;
            registration->request.Version = kDnsQueryRequestVersion1;
            registration->request.InterfaceIndex = 0;
            registration->request.pServiceInstance = registration->instance;
            registration->request.pRegisterCompletionCallback = &RegisterDone;
            registration->request.pQueryContext = registration.get();
            if (api.registerService(&registration->request, nullptr) != kDnsRequestPending) {
                api.freeInstance(registration->instance);
                continue;
            }
            fRegistrations.push_back(std::move(registration));
        }
    }

    ~TWin32Announcement() override {
        const auto& api = DnsApi();
        for (auto& registration : fRegistrations) {
            {
                std::unique_lock lock(registration->mutex);
                registration->done.wait_for(lock, std::chrono::seconds(2), [&] { return registration->finished; });
                registration->finished = false;
            }
            if (api.deregisterService(&registration->request, nullptr) == kDnsRequestPending) {
                std::unique_lock lock(registration->mutex);
                registration->done.wait_for(lock, std::chrono::seconds(2), [&] { return registration->finished; });
            }
            api.freeInstance(registration->instance);
        }
    }

private:
    std::vector<std::unique_ptr<TRegistration>> fRegistrations;
};

// ---- browsing ----

struct TBrowseState {
    std::mutex mutex;
    std::map<std::string, TFoundServer> found;  // by instance name
};

VOID WINAPI BrowseAnswer(DWORD status, PVOID context, PDNS_RECORD records) {
    auto* state = static_cast<TBrowseState*>(context);
    const auto& api = DnsApi();
    if (status == ERROR_SUCCESS && records) {
        // One answer holds the PTR, SRV, TXT and address records of one instance.
        TFoundServer server;
        std::string target;
        // The answers are always the wide kind, whatever this file's UNICODE setting.
        for (auto* r = reinterpret_cast<DNS_RECORDW*>(records); r; r = r->pNext) {
            switch (r->wType) {
            case DNS_TYPE_PTR: {
                std::string full = Narrow(r->Data.PTR.pNameHost);
                const auto dot = full.find("._orvatone._tcp");
                server.name = dot == std::string::npos ? full : full.substr(0, dot);
                break;
            }
            case DNS_TYPE_SRV:
                target = Narrow(r->Data.SRV.pNameTarget);
                server.linePort = r->Data.SRV.wPort;
                break;
            case DNS_TYPE_TEXT:
                for (DWORD i = 0; i < r->Data.TXT.dwStringCount; ++i) {
                    const std::string txt = Narrow(r->Data.TXT.pStringArray[i]);
                    if (txt.rfind("web=", 0) == 0) {
                        const long p = std::strtol(txt.c_str() + 4, nullptr, 10);
                        if (p > 0 && p < 65536) server.webPort = static_cast<std::uint16_t>(p);
                    }
                }
                break;
            case DNS_TYPE_A: {
                char text[INET_ADDRSTRLEN] = {};
                IN_ADDR address{};
                address.S_un.S_addr = r->Data.A.IpAddress;
                if (::inet_ntop(AF_INET, &address, text, sizeof text)) server.address = text;
                break;
            }
            default:
                break;
            }
        }
        server.host = target;
        if (!server.name.empty() && server.linePort != 0) {
            std::lock_guard lock(state->mutex);
            state->found.emplace(server.name, server);
        }
    }
    if (records && api.freeRecords) api.freeRecords(records, DnsFreeRecordList);
}

}  // namespace

std::unique_ptr<IServiceAnnouncement> AnnounceServices(std::vector<TServiceRecord> records, std::ostream&) {
    return std::make_unique<TWin32Announcement>(records);
}

std::optional<std::vector<TFoundServer>> BrowseServers(std::chrono::milliseconds timeout, std::string& error) {
    const auto& api = DnsApi();
    if (!api.browse || !api.browseCancel) {
        error = "this Windows has no DNS-SD browsing (DnsServiceBrowse needs Windows 10 1809 or later)";
        return std::nullopt;
    }
    auto state = std::make_shared<TBrowseState>();
    DNS_SERVICE_BROWSE_REQUEST request{};
    request.Version = kDnsQueryRequestVersion1;
    request.InterfaceIndex = 0;
    const std::wstring query = Wide(std::string(kLineServiceType) + ".local");
    request.QueryName = query.c_str();
    request.pBrowseCallback = &BrowseAnswer;
    request.pQueryContext = state.get();
    DNS_SERVICE_CANCEL cancel{};
    const DNS_STATUS status = api.browse(&request, &cancel);
    if (status != kDnsRequestPending) {
        error = "DnsServiceBrowse failed (" + std::to_string(status) + ")";
        return std::nullopt;
    }
    ::Sleep(static_cast<DWORD>(timeout.count()));
    api.browseCancel(&cancel);
    // An answer already under way may still arrive: it finds the state alive.
    ::Sleep(100);
    std::vector<TFoundServer> servers;
    std::lock_guard lock(state->mutex);
    for (auto& [name, server] : state->found) servers.push_back(server);
    return servers;
}

}  // namespace orv
