// What one state query ("1") costs the Linux host, measured inside one process: the host's
// own wiring (tests/reliability/InProcessHost.h, simulated card) and one client on loopback
// that sends a query and reads the whole reply before the next. Beside the time, the
// allocations per query: this file replaces the global operator new with one that counts,
// so every allocation the host makes while serving is seen (the client makes none).
//
// The client's side is plain blocking send/recv, so the time is the host's work plus two
// loopback hops; scripts/bench.sh measures the same against Redis over the network.
#include "tests/reliability/InProcessHost.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string_view>

namespace {
std::atomic<std::uint64_t> gAllocations{0};
}  // namespace

// GCC sees free() in the matching deletes below and takes it for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace orv {
namespace {

int Connect(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("socket");
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        throw std::runtime_error("connect");
    }
    return fd;
}

// Reads until the bytes received end with `end`; false when the connection ended first.
bool ReadUntil(int fd, std::string_view end) {
    char buffer[512];
    std::size_t held = 0;
    for (;;) {
        const ssize_t n = ::recv(fd, buffer + held, sizeof buffer - held, 0);
        if (n <= 0) return false;
        held += static_cast<std::size_t>(n);
        if (held >= end.size() && std::string_view(buffer + held - end.size(), end.size()) == end) return true;
        if (held == sizeof buffer) held = 0;  // a reply is far shorter: keep only what ends it
    }
}

void StateQuery(benchmark::State& state) {
    testing::TInProcessHost host{TSimCardConfig{}};
    const int fd = Connect(host.Port());
    if (!ReadUntil(fd, "\r\n")) {
        state.SkipWithError("no greeting");
        ::close(fd);
        return;
    }
    constexpr std::string_view kQuery = "1\r\n";
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        const std::uint64_t before = gAllocations.load(std::memory_order_relaxed);
        if (::send(fd, kQuery.data(), kQuery.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(kQuery.size()) ||
            !ReadUntil(fd, ".\r\n")) {
            state.SkipWithError("the host closed the connection");
            break;
        }
        allocations += gAllocations.load(std::memory_order_relaxed) - before;
    }
    ::close(fd);
    state.counters["allocs_per_query"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}
BENCHMARK(StateQuery)->UseRealTime()->MinTime(1.0);

}  // namespace
}  // namespace orv

BENCHMARK_MAIN();
