// Load on the web remote's port: HTTP/1.1 state reads, WebSocket push fan-out and the memory of
// idle WebSocket clients. A plain client of the port; it links nothing of the program itself.
//
//   orvatone_webload http --port P [--clients 1] [--duration 5] [--warmup 1] [--pid PID]
//       N keep-alive connections, each sending `GET /api/state` when its last reply has
//       arrived (closed loop, no pipelining), all driven by one thread as orvatone_loadgen is.
//   orvatone_webload push --port P [--clients 100] [--commands 60] [--band 30]
//       N WebSocket clients of /api/events; then `PUT /api/bands/BAND` with levels 1 and 0 in
//       turn on one more connection, and for each command the time from its reply to the moment
//       the last of the N clients has a state message with that level (0 when every push came
//       before the reply), and from the command's sending to the last push, for comparison.
//   orvatone_webload wsidle --port P --pid PID [--connections 250]
//       opens WebSocket clients one by one (each counts once its first state message arrived)
//       and reports the server's resident memory they added. Stops early at the first client
//       the server turns away, and says how many it got. The host holds 256 web connections at
//       most, so the default stays under that.
//
// Each prints one line of key=value pairs; exit status 0 when the run had no error.

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

struct Options {
    std::string mode;
    std::string port;
    int clients = 1;
    double durationSec = 5.0;
    double warmupSec = 1.0;
    int pid = 0;
    int commands = 60;
    int band = 30;
    int connections = 250;
};

[[noreturn]] void Usage(const char* why) {
    std::fprintf(stderr,
                 "orvatone_webload: %s\n"
                 "usage: orvatone_webload http --port P [--clients N] [--duration S] [--warmup S] [--pid PID]\n"
                 "       orvatone_webload push --port P [--clients N] [--commands N] [--band HZ]\n"
                 "       orvatone_webload wsidle --port P --pid PID [--connections N]\n",
                 why);
    std::exit(2);
}

Options Parse(int argc, char** argv) {
    if (argc < 2) Usage("no mode");
    Options o;
    o.mode = argv[1];
    if (o.mode == "push") o.clients = 100;
    for (int i = 2; i < argc; ++i) {
        const std::string_view k = argv[i];
        if (i + 1 >= argc) Usage("option without a value");
        const std::string v = argv[++i];
        try {
            if (k == "--port") o.port = v;
            else if (k == "--clients") o.clients = std::stoi(v);
            else if (k == "--duration") o.durationSec = std::stod(v);
            else if (k == "--warmup") o.warmupSec = std::stod(v);
            else if (k == "--pid") o.pid = std::stoi(v);
            else if (k == "--commands") o.commands = std::stoi(v);
            else if (k == "--band") o.band = std::stoi(v);
            else if (k == "--connections") o.connections = std::stoi(v);
            else Usage("unknown option");
        } catch (const std::exception&) {
            Usage("bad number");
        }
    }
    if (o.port.empty() || o.clients < 1 || o.durationSec <= 0 || o.warmupSec < 0 || o.commands < 1 ||
        o.connections < 1)
        Usage("missing or out-of-range option");
    return o;
}

void RaiseFileLimit() {
    rlimit rl{};
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
        rl.rlim_cur = rl.rlim_max;
        setrlimit(RLIMIT_NOFILE, &rl);
    }
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0.0;
    const auto k = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
    return v[k];
}

// The level of one band in a state message or reply, found by text so that reading 100 pushes
// costs the generator little; nullopt when the text is not a state with that band.
std::optional<int> BandLevel(std::string_view json, int hz) {
    char key[24];
    const int keyLength = std::snprintf(key, sizeof key, "\"hz\":%d,", hz);
    auto at = json.find(std::string_view(key, static_cast<std::size_t>(keyLength)));
    if (at == std::string_view::npos) return std::nullopt;
    at = json.find("\"level\":", at);
    if (at == std::string_view::npos) return std::nullopt;
    at += 8;
    while (at < json.size() && json[at] == ' ') ++at;
    int level = 0;
    const auto [end, ec] = std::from_chars(json.data() + at, json.data() + json.size(), level);
    if (ec != std::errc{} || end == json.data() + at) return std::nullopt;
    return level;
}

long long ServerCpuNs(int pid) {
    long long sum = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "schedstat");
        long long ns = 0;
        if (in >> ns) sum += ns;
    }
    return sum;
}

long StatusKiB(int pid, std::string_view key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0 && line.size() > key.size() && line[key.size()] == ':')
            return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
    }
    return -1;
}

// ---- http: closed-loop GET /api/state

struct HttpRun {
    Options opt;
    std::string host;
    Clock::time_point measureStart, measureEnd;
    std::vector<double> latUs;
    unsigned long long errors = 0;
};

// One reply's head, as far as the run checks it: the status, the body's length, and whether the
// server keeps the connection. Read by hand, as orvatone_loadgen reads its replies, so that the
// generator's own cost per request stays near the line protocol's (a full HTTP parser here cost
// as much CPU per request as the server it measured, on a machine of two cores).
struct ReplyHead {
    int status = 0;
    std::size_t length = 0;
    bool hasLength = false;
    bool closes = false;
};

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::optional<ReplyHead> ParseHead(std::string_view head) {
    // "HTTP/1.1 200 OK"
    if (head.size() < 12 || head.substr(0, 9) != "HTTP/1.1 ") return std::nullopt;
    ReplyHead out;
    if (std::from_chars(head.data() + 9, head.data() + 12, out.status).ec != std::errc{}) return std::nullopt;
    std::size_t at = head.find("\r\n");
    while (at != std::string_view::npos && at + 2 < head.size()) {
        at += 2;
        const std::size_t end = std::min(head.find("\r\n", at), head.size());
        const std::string_view field = head.substr(at, end - at);
        const std::size_t colon = field.find(':');
        if (colon != std::string_view::npos) {
            const std::string_view name = field.substr(0, colon);
            std::string_view value = field.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
            if (EqualNoCase(name, "content-length")) {
                const auto r = std::from_chars(value.data(), value.data() + value.size(), out.length);
                if (r.ec != std::errc{} || r.ptr != value.data() + value.size()) return std::nullopt;
                out.hasLength = true;
            } else if (EqualNoCase(name, "connection") && EqualNoCase(value, "close")) {
                out.closes = true;
            }
        }
        at = end;
    }
    return out;
}

net::awaitable<void> HttpClient(HttpRun& run, tcp::endpoint ep) {
    auto ex = co_await net::this_coro::executor;
    const std::string request = "GET /api/state HTTP/1.1\r\nHost: " + run.host + "\r\n\r\n";
    while (Clock::now() < run.measureEnd) {
        tcp::socket sock(ex);
        std::string in;
        try {
            co_await sock.async_connect(ep, net::use_awaitable);
            sock.set_option(tcp::no_delay(true));
            while (Clock::now() < run.measureEnd) {
                const auto sent = Clock::now();
                co_await net::async_write(sock, net::buffer(request), net::use_awaitable);
                const std::size_t headEnd =
                    co_await net::async_read_until(sock, net::dynamic_buffer(in), "\r\n\r\n", net::use_awaitable);
                const auto head = ParseHead(std::string_view(in).substr(0, headEnd));
                if (!head || !head->hasLength) {
                    ++run.errors;
                    break;
                }
                const std::size_t whole = headEnd + head->length;
                if (in.size() < whole) {
                    co_await net::async_read(sock, net::dynamic_buffer(in), net::transfer_exactly(whole - in.size()),
                                             net::use_awaitable);
                }
                const auto done = Clock::now();
                const std::string_view body = std::string_view(in).substr(headEnd, head->length);
                if (head->status != 200 || head->closes || !BandLevel(body, 30)) {
                    ++run.errors;
                    break;
                }
                in.erase(0, whole);
                if (sent >= run.measureStart && done < run.measureEnd)
                    run.latUs.push_back(std::chrono::duration<double, std::micro>(done - sent).count());
            }
        } catch (const std::exception&) {
            ++run.errors;
        }
        if (Clock::now() < run.measureEnd) {
            // A refused or dropped connection: a pause, so that it cannot become a busy loop.
            net::steady_timer t(ex, std::chrono::milliseconds(10));
            co_await t.async_wait(net::use_awaitable);
        }
    }
}

int Http(const Options& o) {
    net::io_context io;
    HttpRun run;
    run.opt = o;
    run.host = "127.0.0.1:" + o.port;
    const tcp::endpoint ep(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(std::stoi(o.port)));
    const auto toDur = [](double s) {
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
    };
    run.measureStart = Clock::now() + toDur(o.warmupSec);
    run.measureEnd = run.measureStart + toDur(o.durationSec);
    run.latUs.reserve(1 << 20);
    net::steady_timer grace(io);
    int active = o.clients;
    for (int i = 0; i < o.clients; ++i)
        net::co_spawn(io, HttpClient(run, ep), [&](std::exception_ptr) {
            if (--active == 0) grace.cancel();
        });
    long long cpu0 = 0, cpu1 = 0;
    net::steady_timer cost(io);
    if (o.pid > 0) {
        cost.expires_at(run.measureStart);
        cost.async_wait([&](error_code) {
            cpu0 = ServerCpuNs(o.pid);
            cost.expires_at(run.measureEnd);
            cost.async_wait([&](error_code) { cpu1 = ServerCpuNs(o.pid); });
        });
    }
    // A server that stops answering cannot hold the run past a grace period.
    grace.expires_at(run.measureEnd + std::chrono::seconds(5));
    grace.async_wait([&](error_code ec) {
        if (!ec) io.stop();
    });
    io.run_for(std::chrono::duration_cast<std::chrono::milliseconds>(toDur(o.warmupSec + o.durationSec + 6)));

    const std::size_t n = run.latUs.size();
    const double mx = n ? *std::max_element(run.latUs.begin(), run.latUs.end()) : 0.0;
    std::printf("dialect=http-state clients=%d duration_s=%.3f requests=%zu rps=%.1f p50_us=%.1f p90_us=%.1f "
                "p99_us=%.1f max_us=%.1f errors=%llu",
                o.clients, o.durationSec, n, static_cast<double>(n) / o.durationSec, Percentile(run.latUs, 0.5),
                Percentile(run.latUs, 0.9), Percentile(run.latUs, 0.99), mx, run.errors);
    if (o.pid > 0 && n > 0)
        std::printf(" srv_cpu_us_per_req=%.2f", static_cast<double>(cpu1 - cpu0) / 1000.0 / static_cast<double>(n));
    std::printf("\n");
    return (n > 0 && run.errors == 0) ? 0 : 1;
}

// ---- push: fan-out of one change to N WebSocket clients

struct PushRun {
    int hz = 30;
    int clients = 0;
    int connected = 0;        // clients that have their first state message
    int target = 0;           // the level the command in flight sets
    bool armed = false;       // a command is in flight
    int reached = 0;          // clients that have seen `target` since the command was sent
    Clock::time_point last;   // when the last of them saw it
    int firstLevel = 0;       // the band's level as the first client saw it on connect
    unsigned long long errors = 0;
    std::vector<char> seen;   // per client: has seen `target` for the command in flight
    std::unique_ptr<net::steady_timer> wake;  // cancelled when every client has seen it
};

net::awaitable<void> PushClient(PushRun& run, tcp::endpoint ep, std::string host, int index) {
    auto ex = co_await net::this_coro::executor;
    websocket::stream<tcp::socket> ws(ex);
    try {
        co_await ws.next_layer().async_connect(ep, net::use_awaitable);
        ws.next_layer().set_option(tcp::no_delay(true));
        co_await ws.async_handshake(host, "/api/events", net::use_awaitable);
        beast::flat_buffer buf;
        bool first = true;
        for (;;) {
            buf.clear();
            co_await ws.async_read(buf, net::use_awaitable);
            const auto at = Clock::now();
            const std::string_view text(static_cast<const char*>(buf.data().data()), buf.size());
            if (text.find("\"type\":\"state\"") == std::string_view::npos) continue;  // presets
            const auto level = BandLevel(text, run.hz);
            if (!level) {
                ++run.errors;
                continue;
            }
            if (first) {
                first = false;
                if (index == 0) run.firstLevel = *level;
                if (++run.connected == run.clients && run.wake) run.wake->cancel();
                continue;
            }
            if (run.armed && *level == run.target && !run.seen[static_cast<std::size_t>(index)]) {
                run.seen[static_cast<std::size_t>(index)] = 1;
                run.last = at;
                if (++run.reached == run.clients) run.wake->cancel();
            }
        }
    } catch (const boost::system::system_error& e) {
        if (e.code() != net::error::operation_aborted) ++run.errors;
    }
}

// Waits on run.wake until `done()` holds or the time is up; false on time-out.
net::awaitable<bool> WaitFor(PushRun& run, std::chrono::milliseconds limit, auto done) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() >= deadline) co_return false;
        run.wake->expires_at(std::min(deadline, Clock::now() + std::chrono::milliseconds(50)));
        error_code ec;
        co_await run.wake->async_wait(net::redirect_error(net::use_awaitable, ec));
    }
    co_return true;
}

net::awaitable<void> PushDriver(PushRun& run, const Options& o, tcp::endpoint ep, std::string host,
                                std::vector<double>& latUs, std::vector<double>& fromSendUs, int& missed,
                                net::io_context& io) {
    auto ex = co_await net::this_coro::executor;
    try {
        if (!co_await WaitFor(run, std::chrono::seconds(20), [&] { return run.connected == run.clients; })) {
            std::fprintf(stderr, "orvatone_webload: only %d of %d WebSocket clients got their first state\n",
                         run.connected, run.clients);
            ++run.errors;
            io.stop();
            co_return;
        }
        tcp::socket sock(ex);
        co_await sock.async_connect(ep, net::use_awaitable);
        sock.set_option(tcp::no_delay(true));
        beast::flat_buffer buf;
        // Start with the level the band does not have, so that every command changes it.
        int level = run.firstLevel == 1 ? 0 : 1;
        for (int i = 0; i < o.commands; ++i) {
            http::request<http::string_body> req{http::verb::put, "/api/bands/" + std::to_string(run.hz), 11};
            req.set(http::field::host, host);
            req.set(http::field::content_type, "application/json");
            req.body() = "{\"level\":" + std::to_string(level) + "}";
            req.prepare_payload();
            req.keep_alive(true);
            std::fill(run.seen.begin(), run.seen.end(), 0);
            run.reached = 0;
            run.target = level;
            run.armed = true;
            const auto sent = Clock::now();
            co_await http::async_write(sock, req, net::use_awaitable);
            http::response<http::string_body> res;
            co_await http::async_read(sock, buf, res, net::use_awaitable);
            const auto replied = Clock::now();
            if (res.result() != http::status::ok || BandLevel(res.body(), run.hz) != level) {
                ++run.errors;
                break;
            }
            if (co_await WaitFor(run, std::chrono::seconds(2), [&] { return run.reached == run.clients; })) {
                // The last push may come before the reply is read: that counts as no wait at all.
                latUs.push_back(std::max(0.0, std::chrono::duration<double, std::micro>(run.last - replied).count()));
                fromSendUs.push_back(std::chrono::duration<double, std::micro>(run.last - sent).count());
            } else {
                ++missed;
            }
            run.armed = false;
            level = 1 - level;
            // A short gap, so one command's pushes are out before the next starts.
            net::steady_timer gap(ex, std::chrono::milliseconds(5));
            co_await gap.async_wait(net::use_awaitable);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "orvatone_webload: command connection: %s\n", e.what());
        ++run.errors;
    }
    io.stop();
}

int Push(const Options& o) {
    RaiseFileLimit();
    net::io_context io;
    PushRun run;
    run.hz = o.band;
    run.clients = o.clients;
    run.seen.assign(static_cast<std::size_t>(o.clients), 0);
    run.wake = std::make_unique<net::steady_timer>(io);
    const std::string host = "127.0.0.1:" + o.port;
    const tcp::endpoint ep(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(std::stoi(o.port)));
    for (int i = 0; i < o.clients; ++i) net::co_spawn(io, PushClient(run, ep, host, i), net::detached);
    std::vector<double> latUs, fromSendUs;
    int missed = 0;
    net::co_spawn(io, PushDriver(run, o, ep, host, latUs, fromSendUs, missed, io), net::detached);
    io.run_for(std::chrono::seconds(30 + 3 * o.commands));

    const double mx = latUs.empty() ? 0.0 : *std::max_element(latUs.begin(), latUs.end());
    std::printf("ws_clients=%d connected=%d commands=%d measured=%zu missed=%d p50_us=%.1f p90_us=%.1f "
                "p99_us=%.1f max_us=%.1f from_send_p50_us=%.1f from_send_p99_us=%.1f errors=%llu\n",
                o.clients, run.connected, o.commands, latUs.size(), missed, Percentile(latUs, 0.5),
                Percentile(latUs, 0.9), Percentile(latUs, 0.99), mx, Percentile(fromSendUs, 0.5),
                Percentile(fromSendUs, 0.99), run.errors);
    return (static_cast<int>(latUs.size()) == o.commands && run.errors == 0) ? 0 : 1;
}

// ---- wsidle: resident memory per idle WebSocket client

// One WebSocket client that has its first state message; nullptr when the server turned it away.
std::unique_ptr<websocket::stream<tcp::socket>> OpenIdle(net::io_context& io, const tcp::endpoint& ep,
                                                         const std::string& host) {
    auto ws = std::make_unique<websocket::stream<tcp::socket>>(io);
    try {
        ws->next_layer().connect(ep);
        ws->handshake(host, "/api/events");
        beast::flat_buffer buf;
        ws->read(buf);
        const std::string_view text(static_cast<const char*>(buf.data().data()), buf.size());
        if (text.find("\"type\":\"state\"") == std::string_view::npos) return nullptr;
    } catch (const std::exception&) {
        return nullptr;
    }
    return ws;
}

int WsIdle(const Options& o) {
    if (o.pid <= 0) Usage("wsidle needs --pid");
    RaiseFileLimit();
    net::io_context io;
    const std::string host = "127.0.0.1:" + o.port;
    const tcp::endpoint ep(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(std::stoi(o.port)));
    const auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); };
    // One client first and closed again, so one-off costs do not land on the per-client figure.
    if (auto first = OpenIdle(io, ep, host)) {
        error_code ec;
        first->next_layer().close(ec);
    } else {
        std::fprintf(stderr, "orvatone_webload: the server refused the first WebSocket client\n");
        return 1;
    }
    settle();
    const long rss0 = StatusKiB(o.pid, "VmRSS");
    const long threads0 = StatusKiB(o.pid, "Threads");
    std::vector<std::unique_ptr<websocket::stream<tcp::socket>>> open;
    open.reserve(static_cast<std::size_t>(o.connections));
    while (static_cast<int>(open.size()) < o.connections) {
        auto ws = OpenIdle(io, ep, host);
        if (!ws) break;
        open.push_back(std::move(ws));
    }
    settle();
    const long rss1 = StatusKiB(o.pid, "VmRSS");
    const long threads1 = StatusKiB(o.pid, "Threads");
    const auto got = static_cast<int>(open.size());
    open.clear();
    std::printf("connections_wanted=%d connections=%d rss_before_kib=%ld rss_after_kib=%ld per_conn_kib=%.2f "
                "threads_before=%ld threads_after=%ld\n",
                o.connections, got, rss0, rss1, got ? static_cast<double>(rss1 - rss0) / got : 0.0, threads0,
                threads1);
    return got == o.connections ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = Parse(argc, argv);
    if (o.mode == "http") return Http(o);
    if (o.mode == "push") return Push(o);
    if (o.mode == "wsidle") return WsIdle(o);
    Usage("unknown mode");
}
