// Closed-loop load generator for the remote-control port (and Redis, as the reference).
//
// N clients, each with one connection, send a request and wait for its whole reply before the
// next one (no pipelining), for a fixed time after a warm-up. One thread drives every client
// through one io_context, as redis-benchmark does, so the generator costs the same per request
// whichever server it measures; on a 2-core machine a thread per client would mostly measure
// the generator's own context switches.
//
// Dialects:
//   state  "1" LF                       -> the twelve-line state reply ending with "."
//   ping   "PING" CR LF (Redis inline)  -> "+PONG"
//   set    "5 BAND" / "4 BAND" LF, alternately: one level up, one level down (a one-click drive)
//
// Prints one machine-readable line:
//   dialect=state clients=1 duration_s=5.000 requests=… rps=… p50_us=… p90_us=… p99_us=…
//   max_us=… errors=… unmoved=…  [srv_cpu_us_per_req=… srv_switches_per_req=… with --pid]
// Exit status 0 when at least one request completed and no error occurred.

#include <boost/asio.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using boost::asio::ip::tcp;

enum class Dialect { State, Ping, Set };

struct Options {
    std::string host = "127.0.0.1";
    std::string port = "52000";
    Dialect dialect = Dialect::State;
    int clients = 1;
    double durationSec = 5.0;
    double warmupSec = 1.0;
    int band = 30;  // set dialect: the band that is stepped
    int serverPid = 0;  // when given: the server's CPU time and context switches per request
};

[[noreturn]] void Usage(const char* why) {
    std::fprintf(stderr,
                 "orvatone_loadgen: %s\n"
                 "usage: orvatone_loadgen [--host H] [--port P] [--dialect state|ping|set]\n"
                 "                        [--clients N] [--duration SEC] [--warmup SEC] [--band HZ]\n"
                 "                        [--pid SERVER_PID]\n",
                 why);
    std::exit(2);
}

Options ParseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (i + 1 >= argc) Usage("option without a value");
        std::string_view val = argv[++i];
        try {
            if (arg == "--host") o.host = val;
            else if (arg == "--port") o.port = val;
            else if (arg == "--dialect") {
                if (val == "state") o.dialect = Dialect::State;
                else if (val == "ping") o.dialect = Dialect::Ping;
                else if (val == "set") o.dialect = Dialect::Set;
                else Usage("unknown dialect");
            } else if (arg == "--clients") o.clients = std::stoi(std::string(val));
            else if (arg == "--duration") o.durationSec = std::stod(std::string(val));
            else if (arg == "--warmup") o.warmupSec = std::stod(std::string(val));
            else if (arg == "--band") o.band = std::stoi(std::string(val));
            else if (arg == "--pid") o.serverPid = std::stoi(std::string(val));
            else Usage("unknown option");
        } catch (const std::exception&) {
            Usage("bad number");
        }
    }
    if (o.clients < 1 || o.durationSec <= 0 || o.warmupSec < 0) Usage("out of range");
    return o;
}

const char* DialectName(Dialect d) {
    switch (d) {
        case Dialect::State: return "state";
        case Dialect::Ping: return "ping";
        case Dialect::Set: return "set";
    }
    return "?";
}

constexpr int kBands[10] = {30, 60, 120, 250, 500, 1000, 2000, 4000, 8000, 16000};

// Checks a complete state reply ("1", ten levels from -5 to 5, "."); returns the level of the
// band at bandIndex, or nullopt when the reply is anything else (the error reply among others).
std::optional<int> ParseStateReply(std::string_view reply, int bandIndex) {
    int line = 0;
    int wanted = 0;
    while (!reply.empty()) {
        const auto eol = reply.find("\r\n");
        if (eol == std::string_view::npos) return std::nullopt;
        const std::string_view text = reply.substr(0, eol);
        reply.remove_prefix(eol + 2);
        if (line == 0) {
            if (text != "1") return std::nullopt;
        } else if (line <= 10) {
            int level = 0;
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), level);
            if (ec != std::errc{} || end != text.data() + text.size() || level < -5 || level > 5)
                return std::nullopt;
            if (line - 1 == bandIndex) wanted = level;
        } else if (line == 11) {
            if (text != "." || !reply.empty()) return std::nullopt;
        }
        ++line;
    }
    if (line != 12) return std::nullopt;
    return wanted;
}

// The server's cost, summed over its living threads: nanoseconds on a CPU and context
// switches. Both are counts, so unlike latency they hardly move when the machine is busy.
struct ServerCost {
    long long cpuNs = 0;
    long long switches = 0;
};

ServerCost SampleServer(int pid) {
    ServerCost c;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator(dir, ec)) {
        std::ifstream sched(task.path() / "schedstat");
        long long ns = 0;
        if (sched >> ns) c.cpuNs += ns;
        std::ifstream status(task.path() / "status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
                line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                c.switches += std::strtoll(line.c_str() + line.find(':') + 1, nullptr, 10);
        }
    }
    return c;
}

struct Shared {
    Options opt;
    int bandIndex = 0;
    boost::asio::io_context io;
    tcp::resolver::results_type endpoints;
    Clock::time_point measureStart;
    Clock::time_point measureEnd;
    bool stopping = false;
    int active = 0;  // clients still running
    std::vector<std::uint32_t> latenciesNs;
    std::uint64_t errors = 0;
    std::uint64_t unmoved = 0;  // set dialect: replies in which the band did not take the step
};

class Client : public std::enable_shared_from_this<Client> {
public:
    explicit Client(Shared& s) : fS(s), fSocket(s.io), fRetry(s.io) {}

    void Start() {
        ++fS.active;
        Connect();
    }

private:
    Shared& fS;
    tcp::socket fSocket;
    boost::asio::steady_timer fRetry;
    std::string fIn;
    std::string fRequest;
    Clock::time_point fSent;
    int fLevel = 0;       // set dialect: the band's level as last read back
    bool fUp = true;      // set dialect: direction of the next step
    bool fPrimed = false; // set dialect: the first "1" told the starting level

    void Finish() {
        boost::system::error_code ignored;
        fSocket.close(ignored);
        --fS.active;
    }

    // A broken or wrong reply: count it, then start over on a new connection after a pause, so
    // a server that refuses or drops us cannot turn the generator into a busy loop.
    void Fail() {
        ++fS.errors;
        boost::system::error_code ignored;
        fSocket.close(ignored);
        fIn.clear();
        fPrimed = false;
        if (fS.stopping) {
            --fS.active;
            return;
        }
        fRetry.expires_after(std::chrono::milliseconds(10));
        fRetry.async_wait([self = shared_from_this()](boost::system::error_code) {
            if (self->fS.stopping) {
                --self->fS.active;
                return;
            }
            self->Connect();
        });
    }

    void Connect() {
        boost::asio::async_connect(fSocket, fS.endpoints,
                            [self = shared_from_this()](boost::system::error_code ec, const tcp::endpoint&) {
                                if (ec) return self->Fail();
                                self->fSocket.set_option(tcp::no_delay(true), ec);
                                if (self->fS.opt.dialect == Dialect::Ping) return self->Send();
                                self->ReadGreeting();
                            });
    }

    void ReadGreeting() {
        boost::asio::async_read_until(fSocket, boost::asio::dynamic_buffer(fIn), "\r\n",
                               [self = shared_from_this()](boost::system::error_code ec, std::size_t n) {
                                   if (ec || std::string_view(self->fIn).substr(0, n) != "200 Welcome\r\n")
                                       return self->Fail();
                                   self->fIn.erase(0, n);
                                   self->Send();
                               });
    }

    void Send() {
        if (fS.stopping) return Finish();
        switch (fS.opt.dialect) {
            case Dialect::State: fRequest = "1\n"; break;
            case Dialect::Ping: fRequest = "PING\r\n"; break;
            case Dialect::Set:
                if (!fPrimed) fRequest = "1\n";
                else fRequest = (fUp ? "5 " : "4 ") + std::to_string(fS.opt.band) + "\n";
                break;
        }
        fSent = Clock::now();
        boost::asio::async_write(fSocket, boost::asio::buffer(fRequest),
                          [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                              if (ec) return self->Fail();
                              self->ReadReply();
                          });
    }

    void ReadReply() {
        // Both the state reply and the error reply end with a "." line.
        const char* delim = fS.opt.dialect == Dialect::Ping ? "\r\n" : "\r\n.\r\n";
        boost::asio::async_read_until(fSocket, boost::asio::dynamic_buffer(fIn), delim,
                               [self = shared_from_this()](boost::system::error_code ec, std::size_t n) {
                                   const auto done = Clock::now();
                                   if (ec) return self->Fail();
                                   self->OnReply(std::string_view(self->fIn).substr(0, n), done);
                               });
    }

    void OnReply(std::string_view reply, Clock::time_point done) {
        bool ok = true;
        bool timed = true;
        if (fS.opt.dialect == Dialect::Ping) {
            ok = reply == "+PONG\r\n";
        } else {
            const auto level = ParseStateReply(reply, fS.bandIndex);
            ok = level.has_value();
            if (ok && fS.opt.dialect == Dialect::Set) {
                if (!fPrimed) {
                    // The untimed priming query: start upward unless the band is at the top.
                    fPrimed = true;
                    timed = false;
                    fUp = *level < 5;
                } else {
                    const int expected = std::clamp(fLevel + (fUp ? 1 : -1), -5, 5);
                    if (*level != expected) ++fS.unmoved;
                    fUp = !fUp;
                    if (*level >= 5) fUp = false;
                    if (*level <= -5) fUp = true;
                }
                fLevel = *level;
            }
        }
        if (!ok) return Fail();
        fIn.erase(0, reply.size());
        if (!fIn.empty()) return Fail();  // more than one reply to one request
        if (timed && fSent >= fS.measureStart && done < fS.measureEnd) {
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(done - fSent).count();
            fS.latenciesNs.push_back(static_cast<std::uint32_t>(std::min<long long>(ns, UINT32_MAX)));
        }
        Send();
    }
};

double PercentileUs(std::vector<std::uint32_t>& v, double p) {
    if (v.empty()) return 0.0;
    const auto k = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
    return v[k] / 1000.0;
}

}  // namespace

int main(int argc, char** argv) {
    Shared s;
    s.opt = ParseOptions(argc, argv);
    if (s.opt.dialect == Dialect::Set) {
        const auto* it = std::find(std::begin(kBands), std::end(kBands), s.opt.band);
        if (it == std::end(kBands)) Usage("--band must be a band frequency code");
        s.bandIndex = static_cast<int>(it - std::begin(kBands));
    }
    try {
        tcp::resolver resolver(s.io);
        s.endpoints = resolver.resolve(s.opt.host, s.opt.port);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "orvatone_loadgen: cannot resolve %s:%s: %s\n", s.opt.host.c_str(),
                     s.opt.port.c_str(), e.what());
        return 1;
    }

    const auto toDur = [](double sec) {
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(sec));
    };
    s.measureStart = Clock::now() + toDur(s.opt.warmupSec);
    s.measureEnd = s.measureStart + toDur(s.opt.durationSec);
    s.latenciesNs.reserve(1 << 20);

    for (int i = 0; i < s.opt.clients; ++i) std::make_shared<Client>(s)->Start();

    // At the end clients stop after their request in flight; a server that never answers is
    // cut off after a grace period so the run always ends.
    boost::asio::steady_timer endTimer(s.io);
    endTimer.expires_at(s.measureEnd);
    endTimer.async_wait([&](boost::system::error_code) { s.stopping = true; });
    boost::asio::steady_timer graceTimer(s.io);
    graceTimer.expires_at(s.measureEnd + std::chrono::seconds(5));
    graceTimer.async_wait([&](boost::system::error_code) { s.io.stop(); });
    // Ends run() as soon as every client has finished, without waiting for the grace timer.
    boost::asio::steady_timer idleCheck(s.io);
    std::function<void(boost::system::error_code)> check = [&](boost::system::error_code) {
        if (s.stopping && s.active == 0) {
            s.io.stop();
            return;
        }
        idleCheck.expires_after(std::chrono::milliseconds(20));
        idleCheck.async_wait(check);
    };
    idleCheck.expires_at(s.measureEnd);
    idleCheck.async_wait(check);
    ServerCost costStart, costEnd;
    boost::asio::steady_timer costTimer(s.io);
    if (s.opt.serverPid > 0) {
        costTimer.expires_at(s.measureStart);
        costTimer.async_wait([&](boost::system::error_code) {
            costStart = SampleServer(s.opt.serverPid);
            costTimer.expires_at(s.measureEnd);
            costTimer.async_wait([&](boost::system::error_code) { costEnd = SampleServer(s.opt.serverPid); });
        });
    }
    s.io.run();

    const double window = s.opt.durationSec;
    const std::size_t n = s.latenciesNs.size();
    const double p50 = PercentileUs(s.latenciesNs, 0.50);
    const double p90 = PercentileUs(s.latenciesNs, 0.90);
    const double p99 = PercentileUs(s.latenciesNs, 0.99);
    const double mx = n ? *std::max_element(s.latenciesNs.begin(), s.latenciesNs.end()) / 1000.0 : 0.0;
    std::printf(
        "dialect=%s clients=%d duration_s=%.3f requests=%zu rps=%.1f p50_us=%.1f p90_us=%.1f "
        "p99_us=%.1f max_us=%.1f errors=%llu unmoved=%llu",
        DialectName(s.opt.dialect), s.opt.clients, window, n, static_cast<double>(n) / window, p50,
        p90, p99, mx, static_cast<unsigned long long>(s.errors),
        static_cast<unsigned long long>(s.unmoved));
    if (s.opt.serverPid > 0 && n > 0) {
        std::printf(" srv_cpu_us_per_req=%.2f srv_switches_per_req=%.2f",
                    static_cast<double>(costEnd.cpuNs - costStart.cpuNs) / 1000.0 / static_cast<double>(n),
                    static_cast<double>(costEnd.switches - costStart.switches) / static_cast<double>(n));
    }
    std::printf("\n");
    return (n > 0 && s.errors == 0) ? 0 : 1;
}
