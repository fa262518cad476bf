// What a server costs while nobody uses it, and how fast it comes up. Loopback only.
//
//   orvatone_probe freeport
//       prints a TCP port that is free on 127.0.0.1 right now
//   orvatone_probe idle --port P --pid PID [--dialect orvatone|redis] [--connections 1000]
//                       [--cpu-connections 100] [--cpu-seconds 10]
//       opens --cpu-connections idle connections, samples the server's CPU time over
//       --cpu-seconds, opens the rest up to --connections, and reports the resident memory
//       they added. A connection counts once the server has served it: the greeting read
//       (orvatone) or one PING answered (redis, which sends no greeting).
//   orvatone_probe startup --port P [--runs 20] [--dialect orvatone|redis] -- EXE ARGS...
//       starts EXE, connects to 127.0.0.1:P every 200 µs until it accepts, and reports the
//       time from fork to the first accepted connection (and to the greeting); then ends it.
//   orvatone_probe sleep [--runs 200]
//       how far a plain 5 ms sleep overshoots on this machine right now: the yardstick for the
//       drive figures, whose floor is made of such pauses
//
// Each prints one machine-readable line of key=value pairs.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The server started by `startup`, ended with us when we are interrupted.
volatile sig_atomic_t gChild = 0;

void OnStopSignal(int sig) {
    if (gChild > 0) kill(static_cast<pid_t>(gChild), SIGKILL);
    signal(sig, SIG_DFL);
    raise(sig);
}

[[noreturn]] void Die(const std::string& why) {
    std::fprintf(stderr, "orvatone_probe: %s\n", why.c_str());
    std::exit(1);
}

[[noreturn]] void Usage() {
    std::fprintf(stderr,
                 "usage: orvatone_probe freeport\n"
                 "       orvatone_probe idle --port P --pid PID [--dialect orvatone|redis]\n"
                 "                           [--connections N] [--cpu-connections N] [--cpu-seconds S]\n"
                 "       orvatone_probe startup --port P [--runs N] [--dialect orvatone|redis] -- EXE ARGS...\n"
                 "       orvatone_probe sleep [--runs N]\n");
    std::exit(2);
}

// Lets this process hold a thousand sockets even under a soft limit of 1024.
void RaiseFileLimit() {
    rlimit rl{};
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
        rl.rlim_cur = rl.rlim_max;
        setrlimit(RLIMIT_NOFILE, &rl);
    }
}

sockaddr_in Loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// One connect attempt; -1 when refused.
int TryConnect(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) Die(std::string("socket: ") + std::strerror(errno));
    const sockaddr_in a = Loopback(port);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Reads until `until` has arrived (with a time limit); false on close, error or time-out.
bool ReadUntil(int fd, std::string_view until, int timeoutMs = 5000) {
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string got;
    char buf[256];
    while (got.find(until) == std::string::npos) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return false;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

bool WriteAll(int fd, std::string_view s) {
    while (!s.empty()) {
        const ssize_t n = write(fd, s.data(), s.size());
        if (n <= 0) return false;
        s.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// A connection the server has served: greeted (orvatone) or one PING answered (redis).
int OpenServed(int port, bool redis) {
    const int fd = TryConnect(port);
    if (fd < 0) Die(std::string("connect refused: ") + std::strerror(errno));
    const bool ok = redis ? WriteAll(fd, "PING\r\n") && ReadUntil(fd, "+PONG\r\n")
                          : ReadUntil(fd, "200 Welcome\r\n");
    if (!ok) Die("server did not serve a new connection");
    return fd;
}

long StatusKiB(int pid, std::string_view key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0 && line.size() > key.size() && line[key.size()] == ':')
            return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
    }
    Die("no " + std::string(key) + " for pid " + std::to_string(pid));
}

// utime + stime in clock ticks, all threads (living and ended) included.
long long CpuTicks(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = all.rfind(')');
    if (close == std::string::npos) Die("cannot read /proc/PID/stat");
    std::istringstream rest(all.substr(close + 2));
    std::string field;
    long long utime = 0, stime = 0;
    // After the command name: field 3 is the state; utime and stime are fields 14 and 15.
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stoll(field);
        if (i == 15) stime = std::stoll(field);
    }
    return utime + stime;
}

// Nanoseconds on the CPU summed over the living threads (finer than the 10 ms ticks).
long long CpuNsLiving(int pid) {
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(dir.c_str());
    if (!d) return -1;
    long long sum = 0;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream in(dir + "/" + e->d_name + "/schedstat");
        long long ns = 0;
        if (in >> ns) sum += ns;
    }
    closedir(d);
    return sum;
}

struct Args {
    int port = 0;
    int pid = 0;
    bool redis = false;
    int connections = 1000;
    int cpuConnections = 100;
    double cpuSeconds = 10.0;
    int runs = 20;
    std::vector<std::string> exec;
};

Args ParseArgs(int argc, char** argv, int first) {
    Args a;
    for (int i = first; i < argc; ++i) {
        const std::string_view k = argv[i];
        if (k == "--") {
            for (++i; i < argc; ++i) a.exec.emplace_back(argv[i]);
            break;
        }
        if (i + 1 >= argc) Usage();
        const std::string v = argv[++i];
        if (k == "--port") a.port = std::atoi(v.c_str());
        else if (k == "--pid") a.pid = std::atoi(v.c_str());
        else if (k == "--dialect") a.redis = v == "redis";
        else if (k == "--connections") a.connections = std::atoi(v.c_str());
        else if (k == "--cpu-connections") a.cpuConnections = std::atoi(v.c_str());
        else if (k == "--cpu-seconds") a.cpuSeconds = std::atof(v.c_str());
        else if (k == "--runs") a.runs = std::atoi(v.c_str());
        else Usage();
    }
    return a;
}

int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = Loopback(0);
    socklen_t len = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        Die("cannot find a free port");
    close(fd);
    std::printf("%d\n", ntohs(a.sin_port));
    return 0;
}

void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }

int Idle(const Args& a) {
    if (a.pid <= 0 || a.port <= 0 || a.port > 65535) Usage();
    RaiseFileLimit();
    const int cpuConns = std::min(a.cpuConnections, a.connections);
    std::vector<int> fds;
    fds.reserve(static_cast<std::size_t>(a.connections));

    // One connection first and closed again, so one-off costs of the first client (lazy
    // allocations, thread pools) do not land on the per-connection figure.
    close(OpenServed(a.port, a.redis));
    Settle();
    const long rss0 = StatusKiB(a.pid, "VmRSS");
    const long threads0 = StatusKiB(a.pid, "Threads");

    while (static_cast<int>(fds.size()) < cpuConns) fds.push_back(OpenServed(a.port, a.redis));
    Settle();
    const long long ticks0 = CpuTicks(a.pid);
    const long long ns0 = CpuNsLiving(a.pid);
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(a.cpuSeconds));
    const long long ticks1 = CpuTicks(a.pid);
    const long long ns1 = CpuNsLiving(a.pid);
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    const double cpuPctTicks = 100.0 * static_cast<double>(ticks1 - ticks0) / tick / wall;
    const double cpuPctNs = ns0 < 0 ? -1.0 : 100.0 * static_cast<double>(ns1 - ns0) / 1e9 / wall;

    while (static_cast<int>(fds.size()) < a.connections) fds.push_back(OpenServed(a.port, a.redis));
    Settle();
    const long rss1 = StatusKiB(a.pid, "VmRSS");
    const long threads1 = StatusKiB(a.pid, "Threads");

    for (int fd : fds) close(fd);
    Settle();
    const long rss2 = StatusKiB(a.pid, "VmRSS");

    std::printf(
        "connections=%d rss_before_kib=%ld rss_after_kib=%ld per_conn_kib=%.2f "
        "rss_after_close_kib=%ld threads_before=%ld threads_after=%ld "
        "cpu_conns=%d cpu_window_s=%.2f cpu_pct=%.3f cpu_pct_ns=%.4f\n",
        a.connections, rss0, rss1, static_cast<double>(rss1 - rss0) / a.connections, rss2, threads0,
        threads1, cpuConns, wall, cpuPctTicks, cpuPctNs);
    return 0;
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5)];
}

int Startup(const Args& a) {
    if (a.exec.empty() || a.runs < 1 || a.port <= 0 || a.port > 65535) Usage();
    std::vector<double> acceptMs, greetMs;
    for (int run = 0; run < a.runs; ++run) {
        if (const int fd = TryConnect(a.port); fd >= 0) {
            close(fd);
            Die("port " + std::to_string(a.port) + " is already taken before the start");
        }
        std::vector<char*> argv;
        for (const auto& s : a.exec) argv.push_back(const_cast<char*>(s.c_str()));
        argv.push_back(nullptr);

        const auto t0 = Clock::now();
        const pid_t pid = fork();
        if (pid < 0) Die("fork failed");
        gChild = pid;
        if (pid == 0) {
            const int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, 1);
            dup2(devnull, 2);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        int fd = -1;
        const auto limit = t0 + std::chrono::seconds(10);
        while ((fd = TryConnect(a.port)) < 0 && Clock::now() < limit) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) Die("the server exited before it accepted");
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        const auto accepted = Clock::now();
        bool greeted = fd >= 0;
        if (fd >= 0) {
            greeted = a.redis ? WriteAll(fd, "PING\r\n") && ReadUntil(fd, "+PONG\r\n")
                              : ReadUntil(fd, "200 Welcome\r\n");
        }
        const auto greetedAt = Clock::now();
        // The client closes first, so the TIME_WAIT lands on our ephemeral port and not on the
        // server's port (which binds without SO_REUSEADDR on the next run).
        if (fd >= 0) close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        kill(pid, SIGTERM);
        int status = 0;
        const auto killLimit = Clock::now() + std::chrono::seconds(3);
        while (waitpid(pid, &status, WNOHANG) != pid) {
            if (Clock::now() > killLimit) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        gChild = 0;
        if (fd < 0) Die("the server did not accept within 10 s");
        if (!greeted) Die("the server accepted but did not greet");
        acceptMs.push_back(std::chrono::duration<double, std::milli>(accepted - t0).count());
        greetMs.push_back(std::chrono::duration<double, std::milli>(greetedAt - t0).count());
        // Let the port go quiet before the next start.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    std::printf("runs=%d accept_p50_ms=%.2f accept_max_ms=%.2f greet_p50_ms=%.2f greet_max_ms=%.2f\n",
                a.runs, Percentile(acceptMs, 0.5), *std::max_element(acceptMs.begin(), acceptMs.end()),
                Percentile(greetMs, 0.5), *std::max_element(greetMs.begin(), greetMs.end()));
    return 0;
}

int SleepOvershoot(const Args& a) {
    if (a.runs < 1) Usage();
    std::vector<double> overUs;
    for (int i = 0; i < a.runs; ++i) {
        const auto t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        overUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count() - 5000.0);
    }
    double sum = 0;
    for (double v : overUs) sum += v;
    std::printf("runs=%d over_p50_us=%.1f over_mean_us=%.1f over_p90_us=%.1f over_max_us=%.1f\n", a.runs,
                Percentile(overUs, 0.5), sum / a.runs, Percentile(overUs, 0.9),
                *std::max_element(overUs.begin(), overUs.end()));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    signal(SIGINT, OnStopSignal);
    signal(SIGTERM, OnStopSignal);
    if (argc < 2) Usage();
    const std::string_view cmd = argv[1];
    if (cmd == "freeport") return FreePort();
    const Args a = ParseArgs(argc, argv, 2);
    if (cmd == "idle") return Idle(a);
    if (cmd == "startup") return Startup(a);
    if (cmd == "sleep") return SleepOvershoot(a);
    Usage();
}
