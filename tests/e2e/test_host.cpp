// The Linux host as a user runs it: settings folder under APPDATA, greeting and commands
// over loopback, a second copy on the same port, SIGTERM with clients connected.
#include "platform/Errors.h"
#include "remote/obTcpServer.h"
#include "test_listener_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orv {
namespace {

namespace fs = std::filesystem;
using orv::testing::TTestClient;
using namespace std::chrono_literals;

// A temporary APPDATA folder, removed at the end.
class TTempDir {
public:
    TTempDir() {
        std::string pattern = (fs::temp_directory_path() / "orvatone-e2e-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        fPath = pattern;
    }
    ~TTempDir() {
        std::error_code ec;
        fs::remove_all(fPath, ec);
    }
    const fs::path& Path() const { return fPath; }

private:
    fs::path fPath;
};

// The host under test: ORV_E2E_HOST when set (e.g. a release build), else the one built here.
std::string HostPath() {
    const char* chosen = std::getenv("ORV_E2E_HOST");
    return chosen && *chosen ? chosen : ORV_HOST_PATH;
}

// Whether that host carries the sanitizers, whose own checks need free descriptors.
bool HostSanitized() {
    const char* chosen = std::getenv("ORV_E2E_HOST");
    return ORV_HOST_SANITIZED && !(chosen && *chosen);
}

// One run of the host binary with its stderr captured.
class THost {
public:
    // `maxFiles`: when set, the host's hard (and soft) limit on open descriptors.
    THost(const fs::path& appData, const std::vector<std::string>& extraEnv = {},
          std::optional<rlim_t> maxFiles = std::nullopt) {
        std::vector<std::string> env = {"APPDATA=" + appData.string(),
                                        "ASAN_OPTIONS=detect_leaks=1"};
        if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string exe = HostPath();
        char* argv[] = {exe.data(), nullptr};

        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        fPid = fork();
        if (fPid == 0) {
            if (maxFiles) {
                const rlimit limit{*maxFiles, *maxFiles};
                setrlimit(RLIMIT_NOFILE, &limit);
            }
            dup2(fds[1], 2);
            execve(argv[0], argv, envp.data());
            _exit(127);
        }
        close(fds[1]);
        fErr = fds[0];
    }
    ~THost() {
        if (!fStatus) {
            kill(fPid, SIGKILL);
            waitpid(fPid, nullptr, 0);
        }
        close(fErr);
    }

    // Waits for a stderr line holding `text`; returns that line.
    std::optional<std::string> WaitForLine(const std::string& text, std::chrono::milliseconds deadline = 15s) {
        const auto until = std::chrono::steady_clock::now() + deadline;
        for (;;) {
            std::size_t start = 0;
            for (std::size_t end; (end = fStderr.find('\n', start)) != std::string::npos; start = end + 1) {
                std::string line = fStderr.substr(start, end - start);
                if (line.find(text) != std::string::npos) return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !ReadStderr(left)) return std::nullopt;
        }
    }

    std::uint16_t WaitForListening() {
        const auto line = WaitForLine("Listening on port ");
        if (!line) return 0;
        return static_cast<std::uint16_t>(std::stoi(line->substr(line->rfind(' ') + 1)));
    }

    void Signal(int sig) { kill(fPid, sig); }

    // CPU time the host has used so far, in clock ticks.
    long CpuTicks() const {
        std::ifstream stat("/proc/" + std::to_string(fPid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        std::istringstream rest(text.substr(text.rfind(')') + 2));
        std::string field;
        long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14) utime = std::stol(field);
            if (i == 15) stime = std::stol(field);
        }
        return utime + stime;
    }

    // The exit status once the host ends within `deadline`.
    std::optional<int> WaitForExit(std::chrono::milliseconds deadline = 10s) {
        const auto until = std::chrono::steady_clock::now() + deadline;
        while (!fStatus) {
            int status = 0;
            if (waitpid(fPid, &status, WNOHANG) == fPid) {
                fStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (std::chrono::steady_clock::now() > until) return std::nullopt;
            std::this_thread::sleep_for(5ms);
        }
        while (ReadStderr(0ms)) {
        }
        return fStatus;
    }

    bool Running() {
        int status = 0;
        return !fStatus && waitpid(fPid, &status, WNOHANG) == 0;
    }
    const std::string& Stderr() const { return fStderr; }

private:
    // false at end of file or when nothing came within `wait`.
    bool ReadStderr(std::chrono::milliseconds wait) {
        pollfd fd = {fErr, POLLIN, 0};
        if (poll(&fd, 1, static_cast<int>(wait.count())) <= 0) return false;
        char buffer[4096];
        const ssize_t n = read(fErr, buffer, sizeof buffer);
        if (n <= 0) return false;
        fStderr.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    pid_t fPid = -1;
    int fErr = -1;
    std::string fStderr;
    std::optional<int> fStatus;
};

std::uint16_t FreePort() {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::tcp::v4(), 0});
    return acceptor.local_endpoint().port();
}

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
                     std::optional<rlim_t> maxFiles = std::nullopt) {
        fPort = FreePort();
        WriteSettings(fDir.Path(), fPort);
        fHost = std::make_unique<THost>(fDir.Path(), env, maxFiles);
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

    const auto before = std::chrono::steady_clock::now();
    fHost->Signal(SIGTERM);
    EXPECT_EQ(fHost->WaitForExit(5s), 0) << fHost->Stderr();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
    for (TTestClient* c : {&idle, &partial, &served}) {
        EXPECT_EQ(c->ReadToEnd(2s), "");
        EXPECT_TRUE(c->Ended());
    }
    TTestClient after;
    EXPECT_FALSE(after.Connect("127.0.0.1", fPort));
}

TEST_F(HostTest, SecondHostOnTheSamePortRunsOnWithoutListener) {
    StartHost();
    THost second(fDir.Path());
    const auto error = second.WaitForLine("Error");
    ASSERT_TRUE(error) << second.Stderr();
    EXPECT_EQ(*error, std::string("Error: ") + kBindFailedMessage);
    EXPECT_FALSE(second.WaitForLine("Listening", 200ms));
    EXPECT_TRUE(second.Running());
    // The first still serves.
    Connect().Send("1\n");
    EXPECT_EQ(fClients.back()->ReadLines(12), State({}));
    second.Signal(SIGINT);
    EXPECT_EQ(second.WaitForExit(5s), 0);
}

TEST_F(HostTest, OutOfDescriptorsDoesNotSpinAndServesOnceOneIsFree) {
    if (HostSanitized()) {
        // UBSan's vptr check opens a pipe, so the sanitized host aborts the moment it runs
        // out of descriptors. Run with ORV_E2E_HOST set to an unsanitized build.
        GTEST_SKIP() << "host built with sanitizers";
    }
    StartHost({}, 48);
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
    // taken on this machine; either way start-up goes on).
    THost host(dir.Path());
    ASSERT_TRUE(host.WaitForLine("Equalizer:")) << host.Stderr();
    host.Signal(SIGTERM);
    EXPECT_EQ(host.WaitForExit(), 0);
    EXPECT_TRUE(fs::is_directory(dir.Path() / "OrvatoneServer"));
    EXPECT_FALSE(fs::exists(dir.Path() / "OrvatoneServer" / "OrvatoneServer.ini"));
}

TEST(HostStartup, BadSimulatedCardSettingExitsWithStatus2) {
    TTempDir dir;
    THost host(dir.Path(), {"ORVATONE_SIM=model=nonsense"});
    EXPECT_EQ(host.WaitForExit(), 2);
    EXPECT_NE(host.Stderr().find("ORVATONE_SIM"), std::string::npos) << host.Stderr();
}

}  // namespace
}  // namespace orv
