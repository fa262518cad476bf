// The Linux host as a user and a service manager run it: settings folder under APPDATA,
// greeting and commands over loopback, a second copy on the same port, SIGTERM with clients
// connected and a restart at once, a burst of connections, start-up failures, arguments.
#include "platform/Errors.h"
#include "remote/obTcpServer.h"

#include "OrvatoneVersion.h"
#include "HostProcess.h"
#include "test_listener_client.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orv {
namespace {

namespace fs = std::filesystem;
using namespace orv::testing;
using namespace std::chrono_literals;

void WriteSettings(const fs::path& appData, std::uint16_t port) {
    fs::create_directories(appData / "OrvatoneServer");
    std::ofstream(appData / "OrvatoneServer" / "OrvatoneServer.ini")
        << "[Setup]\r\nPort=" << port << "\r\nAutostart=0\r\n";
}

std::string State(const std::array<int, 10>& levels) {
    std::string s = "1\r\n";
    for (int level : levels) s += std::to_string(level) + "\r\n";
    return s + ".\r\n";
}

class HostTest : public ::testing::Test {
protected:
    // A host on a free port from its settings file.
    THost& StartHost(const std::vector<std::string>& env = {},
                     std::optional<rlim_t> maxFiles = std::nullopt, std::string exe = HostPath()) {
        fPort = FreePort();
        WriteSettings(fDir.Path(), fPort);
        fHost = std::make_unique<THost>(fDir.Path(), env, maxFiles, std::move(exe));
        EXPECT_EQ(fHost->WaitForListening(), fPort) << fHost->Stderr();
        return *fHost;
    }

    TTestClient& Connect(const std::string& address = "127.0.0.1") {
        fClients.push_back(std::make_unique<TTestClient>());
        EXPECT_TRUE(fClients.back()->Connect(address, fPort));
        EXPECT_EQ(fClients.back()->Read(kGreeting.size()), kGreeting);
        return *fClients.back();
    }

    TTempDir fDir;
    std::uint16_t fPort = 0;
    std::unique_ptr<THost> fHost;
    std::vector<std::unique_ptr<TTestClient>> fClients;
};

TEST_F(HostTest, ServesTheProtocolOnItsSimulatedCard) {
    StartHost();
    EXPECT_NE(fHost->Stderr().find("Equalizer: Asus Xonar D2X"), std::string::npos);
    TTestClient& c = Connect();
    c.Send("1\r\n3 1000 2\n3 1000 9\n4 30\n0\n1 x\n2\n");
    const std::array<int, 10> flat{};
    EXPECT_EQ(c.ReadLines(72), State(flat) + State({0, 0, 0, 0, 0, 2, 0, 0, 0, 0}) +
                                   State({0, 0, 0, 0, 0, 5, 0, 0, 0, 0}) +
                                   State({-1, 0, 0, 0, 0, 5, 0, 0, 0, 0}) +
                                   State({-1, 0, 0, 0, 0, 5, 0, 0, 0, 0}) + State(flat));
    c.Send("3 1000\n");
    EXPECT_EQ(c.ReadToEnd(), kErrorReply);
    EXPECT_TRUE(c.EndedCleanly());
}

TEST_F(HostTest, Ipv6LoopbackIdleClientAndEndlessLine) {
    StartHost();
    TTestClient& idle = Connect();
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor probe(io);
    boost::system::error_code ec;
    probe.open(boost::asio::ip::tcp::v6(), ec);
    if (!ec) {
        TTestClient& v6 = Connect("::1");
        v6.Send("5 16000\n");
        EXPECT_EQ(v6.ReadLines(12), State({0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
    }
    TTestClient& endless = Connect();
    endless.Send(std::string(kMaxLineLength + 1, '7'));
    EXPECT_EQ(endless.ReadToEnd(), kErrorReply);
    EXPECT_TRUE(idle.Quiet(200ms));
    idle.Send("1\n");
    EXPECT_EQ(idle.ReadLines(12).substr(0, 3), "1\r\n");
}

TEST_F(HostTest, ManyClientsSettingTheSameBandEachSeeTheirOwnLevel) {
    StartHost();
    constexpr int kClients = 40;
    for (int i = 0; i < kClients; ++i) Connect();
    std::vector<std::thread> threads;
    std::vector<std::string> replies(kClients);
    for (int i = 0; i < kClients; ++i) {
        threads.emplace_back([&, i] {
            auto& client = *fClients[static_cast<std::size_t>(i)];
            client.Send("3 250 " + std::to_string(i % 11 - 5) + "\n");
            replies[static_cast<std::size_t>(i)] = client.ReadLines(12);
        });
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < kClients; ++i) {
        std::array<int, 10> levels{};
        levels[3] = i % 11 - 5;
        EXPECT_EQ(replies[static_cast<std::size_t>(i)], State(levels)) << "client " << i;
    }
}

TEST_F(HostTest, SigtermClosesEveryClientAndExitsAtOnce) {
    StartHost();
    TTestClient& idle = Connect();
    TTestClient& partial = Connect();
    partial.Send("3 1000");
    TTestClient& served = Connect();
    served.Send("1\n");
    EXPECT_EQ(served.ReadLines(12), State({}));

    fHost->Signal(SIGTERM);
    // At once means without waiting for the clients, who would keep it forever; how long the
    // exit takes on a loaded machine (the sanitizers' leak check) is no part of it.
    EXPECT_EQ(fHost->WaitForExit(30s), 0) << fHost->Stderr();
    for (TTestClient* c : {&idle, &partial, &served}) {
        EXPECT_EQ(c->ReadToEnd(2s), "");
        EXPECT_TRUE(c->Ended());
    }
    TTestClient after;
    EXPECT_FALSE(after.Connect("127.0.0.1", fPort));
}

TEST_F(HostTest, SecondHostOnTheSamePortExitsWithStatus1AndTheFirstServesOn) {
    StartHost();
    THost second(fDir.Path());
    EXPECT_EQ(second.WaitForExit(10s), 1) << second.Stderr();
    // The program's own words, and the port that is taken beside them.
    EXPECT_NE(second.Stderr().find("Error: " + orv::BindFailedMessage(fPort) + "\n"), std::string::npos)
        << second.Stderr();
    EXPECT_EQ(second.Stderr().find("Listening"), std::string::npos);
    Connect().Send("1\n");
    EXPECT_EQ(fClients.back()->ReadLines(12), State({}));
}

TEST_F(HostTest, RestartsOnTheSamePortAtOnceAfterAStopWithAClientConnected) {
    StartHost();
    TTestClient& client = Connect();
    client.Send("1\n");
    EXPECT_EQ(client.ReadLines(12), State({}));
    fHost->Signal(SIGTERM);
    ASSERT_EQ(fHost->WaitForExit(5s), 0) << fHost->Stderr();
    // The host closed first: its side of the connection waits in TIME_WAIT.
    EXPECT_EQ(client.ReadToEnd(2s), "");
    client.Close();

    fHost = std::make_unique<THost>(fDir.Path());
    EXPECT_EQ(fHost->WaitForListening(), fPort) << fHost->Stderr();
    TTestClient again;
    ASSERT_TRUE(again.Connect("127.0.0.1", fPort));
    EXPECT_EQ(again.Read(kGreeting.size()), kGreeting);
}

// Every client of a burst far past the old backlog of 15 hears from the host: the greeting,
// or a close. None is left believing it is connected while the host never saw it.
TEST_F(HostTest, ThousandClientsConnectingAtOnceAreEachGreetedOrClosed) {
    constexpr int kClients = 1000;
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    ASSERT_GE(limit.rlim_max, rlim_t{kClients + 100}) << "the hard limit on descriptors is too low";
    limit.rlim_cur = limit.rlim_max;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    StartHost();

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(fPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<pollfd> pending;
    for (int i = 0; i < kClients; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        const int rc = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        ASSERT_TRUE(rc == 0 || errno == EINPROGRESS) << "connect: " << std::strerror(errno);
        pending.push_back({fd, POLLIN, 0});
    }
    std::vector<std::string> received(kClients);
    std::vector<int> index(kClients);
    for (int i = 0; i < kClients; ++i) index[static_cast<std::size_t>(i)] = i;
    int greeted = 0, closed = 0;
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!pending.empty() && std::chrono::steady_clock::now() < until) {
        if (poll(pending.data(), pending.size(), 100) <= 0) continue;
        for (std::size_t i = pending.size(); i-- > 0;) {
            if (!pending[i].revents) continue;
            std::string& got = received[static_cast<std::size_t>(index[i])];
            char buffer[64];
            const ssize_t n = recv(pending[i].fd, buffer, sizeof buffer, 0);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
            const bool done = n <= 0 || got.size() >= kGreeting.size();
            if (!done) continue;
            if (n > 0) {
                EXPECT_EQ(got, kGreeting);
                ++greeted;
            } else {
                ++closed;  // end of stream, reset or refused: the client knows
            }
            close(pending[i].fd);
            pending[i] = pending.back();
            index[i] = index[pending.size() - 1];
            pending.pop_back();
            index.pop_back();
        }
    }
    for (const pollfd& p : pending) close(p.fd);
    EXPECT_EQ(pending.size(), 0u) << "left silent for 10 s; greeted " << greeted << ", closed " << closed;
    EXPECT_EQ(greeted + closed, kClients);
}

TEST_F(HostTest, OutOfDescriptorsDoesNotSpinAndServesOnceOneIsFree) {
    // Without sanitizers: UBSan's vptr check opens a pipe, so the sanitized host aborts the
    // moment it runs out of descriptors.
    const std::string exe = UnsanitizedHostPath();
    ASSERT_FALSE(::testing::Test::HasFailure());
    StartHost({}, 48, exe);
    // Connect until the host has no descriptor left for the next one: that client is
    // queued by the system but not greeted.
    TTestClient* waiting = nullptr;
    for (int i = 0; i < 60 && !waiting; ++i) {
        fClients.push_back(std::make_unique<TTestClient>());
        ASSERT_TRUE(fClients.back()->Connect("127.0.0.1", fPort));
        if (fClients.back()->Read(kGreeting.size(), 300ms).empty()) waiting = fClients.back().get();
    }
    ASSERT_NE(waiting, nullptr) << "the descriptor limit was never reached";
    // Accepting fails now; the host must not busy-loop on it.
    const long before = fHost->CpuTicks();
    std::this_thread::sleep_for(500ms);
    const long used = fHost->CpuTicks() - before;
    EXPECT_LT(used, 15) << "clock ticks used in 500 ms while out of descriptors";
    // A served client leaves: the waiting one is greeted and served.
    fClients.front()->Close();
    EXPECT_EQ(waiting->Read(kGreeting.size(), 3s), kGreeting);
    waiting->Send("1\n");
    EXPECT_EQ(waiting->ReadLines(12), State({}));
}

TEST(HostStartup, CreatesSettingsFolderWithoutWritingTheFile) {
    TTempDir dir;
    // No settings folder: the host makes it and runs on the default port (which may be
    // taken on this machine: then it ends with status 1 instead of serving).
    THost host(dir.Path());
    ASSERT_TRUE(host.WaitForLine("Equalizer:")) << host.Stderr();
    host.Signal(SIGTERM);
    const auto status = host.WaitForExit();
    EXPECT_TRUE(status == 0 || (status == 1 && host.Stderr().find(kBindFailedMessage) != std::string::npos))
        << host.Stderr();
    EXPECT_TRUE(fs::is_directory(dir.Path() / "OrvatoneServer"));
    EXPECT_FALSE(fs::exists(dir.Path() / "OrvatoneServer" / "OrvatoneServer.ini"));
}

TEST(HostStartup, BadSimulatedCardSettingExitsWithStatus2) {
    TTempDir dir;
    THost host(dir.Path(), {"ORVATONE_SIM=model=nonsense"});
    EXPECT_EQ(host.WaitForExit(), 2);
    EXPECT_NE(host.Stderr().find("ORVATONE_SIM"), std::string::npos) << host.Stderr();
}

TEST(HostStartup, NoEqualizerAfterTheRetriesExitsWithStatus1) {
    TTempDir dir;
    WriteSettings(dir.Path(), FreePort());
    THost host(dir.Path(), {"ORVATONE_SIM=model=none"});
    // Six attempts with a second's pause between the first five.
    EXPECT_EQ(host.WaitForExit(20s), 1) << host.Stderr();
    EXPECT_NE(host.Stderr().find("Asus Xonar initialization failed!"), std::string::npos) << host.Stderr();
    EXPECT_NE(host.Stderr().find("Could not find Asus Audio Center! Please check if it's running!"),
              std::string::npos);
    EXPECT_EQ(host.Stderr().find("Listening"), std::string::npos);
}

// The listener opens only once discovery has succeeded: while the panel is late, every
// connect is refused.
TEST(HostStartup, NoClientIsServedWhileDiscoveryRetries) {
    TTempDir dir;
    const std::uint16_t port = FreePort();
    WriteSettings(dir.Path(), port);
    const auto started = std::chrono::steady_clock::now();
    // Found at the fourth attempt, after three pauses of a second.
    THost host(dir.Path(), {"ORVATONE_SIM=appear_after=3"});
    int refused = 0;
    while (std::chrono::steady_clock::now() - started < 2500ms) {
        TTestClient probe;
        EXPECT_FALSE(probe.Connect("127.0.0.1", port)) << "served during discovery";
        ++refused;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_GT(refused, 10);
    EXPECT_EQ(host.WaitForListening(), port) << host.Stderr();
    EXPECT_GE(std::chrono::steady_clock::now() - started, 3s);
    TTestClient client;
    ASSERT_TRUE(client.Connect("127.0.0.1", port));
    EXPECT_EQ(client.Read(kGreeting.size()), kGreeting);
}

// A run of the host to its end, stdout and stderr apart.
struct TRunResult {
    int status = -1;
    std::string out, err;
};

TRunResult RunHostToEnd(std::vector<std::string> args, const std::vector<std::string>& env) {
    std::vector<std::string> envCopy = env;
    std::vector<char*> envp;
    for (auto& e : envCopy) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = HostPath();
    std::vector<char*> argv{exe.data()};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    TRunResult result;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0 && poll(fds, 2, 10000) > 0) {
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !fds[i].revents) continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (const pollfd& f : fds)
        if (f.fd >= 0) close(f.fd);
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

TEST(HostCommandLine, HelpAndVersionSayHowItIsConfiguredAndUnknownArgumentsAreRefused) {
    TTempDir dir;
    const std::string appData = dir.Path().string();
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> env;
        int status;
        std::vector<std::string> out;  // each must appear on stdout
        std::vector<std::string> err;  // … on stderr
    };
    const std::string settings = "/OrvatoneServer/OrvatoneServer.ini";
    const Case cases[] = {
        {{"--help"}, {"APPDATA=" + appData}, 0,
         {"Usage: OrvatoneServer", appData + settings, "Port=52000", "WebPort=52080", "ORVATONE_SIM",
          "appear_after=N", "XDG_CONFIG_HOME", "--equalizer sim|pipewire", "Equalizer=sim", "DbPerLevel=2",
          "MakeDefault=1"}, {}},
        {{"--help"}, {"XDG_CONFIG_HOME=/srv/conf", "HOME=/nonexistent"}, 0, {"/srv/conf" + settings}, {}},
        {{"--help"}, {"XDG_CONFIG_HOME=relative", "HOME=/home/someone"}, 0,
         {"/home/someone/.config" + settings}, {}},
        {{"--version"}, {}, 0, {"OrvatoneServer " ORV_VERSION " (", " build, "}, {}},
        {{"--port=1"}, {}, 2, {}, {"unknown argument '--port=1'", "Usage: OrvatoneServer"}},
        {{"--help", "extra"}, {}, 2, {}, {"unknown argument 'extra'"}},
        {{"--equalizer"}, {}, 2, {}, {"--equalizer needs sim or pipewire", "Usage: OrvatoneServer"}},
        {{"--equalizer", "alsa"}, {}, 2, {}, {"--equalizer needs sim or pipewire"}},
        {{"--equalizer", "sim", "x"}, {}, 2, {}, {"unknown argument 'x'"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front() + (c.env.empty() ? "" : " with " + c.env.front()));
        const TRunResult run = RunHostToEnd(c.args, c.env);
        EXPECT_EQ(run.status, c.status) << run.err;
        for (const auto& text : c.out) EXPECT_NE(run.out.find(text), std::string::npos) << text << " in\n" << run.out;
        for (const auto& text : c.err) EXPECT_NE(run.err.find(text), std::string::npos) << text << " in\n" << run.err;
        // Nothing started: no settings folder made, no card discovered.
        EXPECT_EQ(run.err.find("Equalizer"), std::string::npos);
        if (c.status != 0) {
            EXPECT_TRUE(run.out.empty());
        }
    }
    EXPECT_FALSE(fs::exists(dir.Path() / "OrvatoneServer"));
}

// --help reads the file as start-up would, and says what an odd value turns into; start-up
// keeps that port (as the settings rules give it) and says so on stderr.
TEST(HostSettings, HelpShowsTheFileAndStartUpWarnsAboutWrappedPorts) {
    TTempDir dir;
    const std::uint16_t port = FreePort();
    const std::uint16_t webPort = FreePort();
    fs::create_directories(dir.Path() / "OrvatoneServer");
    std::ofstream(dir.Path() / "OrvatoneServer" / "OrvatoneServer.ini")
        << "[Setup]\r\nPort=" << port + 65536 << "\r\nWebPort=" << static_cast<int>(webPort) - 65536 << "\r\n";
    const std::string portWarning = "Settings: Port=" + std::to_string(port + 65536) +
                                    " is outside 0 to 65535: port " + std::to_string(port) + " (its low 16 bits) is used";
    const std::string webWarning = "Settings: WebPort=" + std::to_string(static_cast<int>(webPort) - 65536) +
                                   " is outside 0 to 65535: port " + std::to_string(webPort) + " (its low 16 bits) is used";

    const TRunResult help = RunHostToEnd({"--help"}, {"APPDATA=" + dir.Path().string()});
    EXPECT_EQ(help.status, 0) << help.err;
    for (const std::string& text : {"Port=" + std::to_string(port) + " ", "WebPort=" + std::to_string(webPort) + " ",
                                    portWarning, webWarning})
        EXPECT_NE(help.out.find(text), std::string::npos) << text << " in\n" << help.out;

    THost host(dir.Path());
    EXPECT_EQ(host.WaitForListening(), port) << host.Stderr();
    EXPECT_TRUE(host.WaitForLine("Warning: " + portWarning)) << host.Stderr();
    EXPECT_TRUE(host.WaitForLine("Warning: " + webWarning)) << host.Stderr();
    EXPECT_EQ(host.WaitForWebRemote(), webPort) << host.Stderr();
}

}  // namespace
}  // namespace orv
