// The orvatone program end to end: every command against the real Linux host, the JSON
// output read back, and the exit statuses for a refused connection, a server that answers
// with its error reply, and one that never greets.
#include "HostProcess.h"
#include "OrvatoneVersion.h"
#include "test_listener_client.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = nlohmann::json;
using tcp = boost::asio::ip::tcp;
using orv::testing::FreePort;
using orv::testing::TTempDir;
using orv::testing::TTestClient;

// A child process with its stdout and stderr read through pipes.
class TProcess {
public:
    TProcess(std::vector<std::string> argv, const std::vector<std::string>& extraEnv) {
        std::vector<std::string> env = {"ASAN_OPTIONS=detect_leaks=1"};
        if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        std::vector<char*> envp, args;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        int out[2], err[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        fPid = fork();
        if (fPid == 0) {
            dup2(out[1], 1);
            dup2(err[1], 2);
            execve(args[0], args.data(), envp.data());
            _exit(127);
        }
        close(out[1]);
        close(err[1]);
        fOut = out[0];
        fErr = err[0];
    }
    ~TProcess() {
        if (!fStatus) {
            kill(fPid, SIGKILL);
            waitpid(fPid, nullptr, 0);
        }
        close(fOut);
        close(fErr);
    }

    // The next stdout line (without its LF), or nullopt when none came within `deadline`.
    std::optional<std::string> ReadLine(std::chrono::milliseconds deadline) {
        const auto until = std::chrono::steady_clock::now() + deadline;
        for (;;) {
            if (const auto end = fStdout.find('\n'); end != std::string::npos) {
                std::string line = fStdout.substr(0, end);
                fStdout.erase(0, end + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !Pump(left)) return std::nullopt;
        }
    }

    // Waits for the exit (killing the process after `deadline`); the status, 128 + signal
    // for a signal.
    int Wait(std::chrono::milliseconds deadline = 20s) {
        const auto until = std::chrono::steady_clock::now() + deadline;
        while (!fStatus) {
            int status = 0;
            if (waitpid(fPid, &status, WNOHANG) == fPid) {
                fStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (std::chrono::steady_clock::now() > until) kill(fPid, SIGKILL);
            Pump(10ms);
        }
        while (Pump(0ms)) {
        }
        return *fStatus;
    }

    void Signal(int sig) { kill(fPid, sig); }
    const std::string& Stdout() const { return fStdout; }
    const std::string& Stderr() const { return fStderr; }

private:
    // Reads what either pipe holds; false when nothing came within `wait`.
    bool Pump(std::chrono::milliseconds wait) {
        pollfd fds[2] = {{fOut, POLLIN, 0}, {fErr, POLLIN, 0}};
        if (poll(fds, 2, static_cast<int>(wait.count())) <= 0) return false;
        bool got = false;
        char buffer[4096];
        for (int i = 0; i < 2; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                (i == 0 ? fStdout : fStderr).append(buffer, static_cast<std::size_t>(n));
                got = true;
            }
        }
        return got;
    }

    pid_t fPid = -1;
    int fOut = -1, fErr = -1;
    std::string fStdout, fStderr;
    std::optional<int> fStatus;
};

struct Result {
    int status;
    std::string out;
    std::string err;
};

Result RunClient(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    std::vector<std::string> argv = {ORV_CLIENT_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    TProcess client(argv, env);
    const int status = client.Wait();
    return {status, client.Stdout(), client.Stderr()};
}

bool HasIpv6() {
    boost::asio::io_context io;
    tcp::acceptor probe(io);
    boost::system::error_code ec;
    probe.open(tcp::v6(), ec);
    if (!ec) probe.bind({boost::asio::ip::make_address("::1"), 0}, ec);
    return !ec;
}

std::array<int, 10> LevelsOf(const json& state) {
    std::array<int, 10> levels{};
    const std::array<int, 10> bands = {30, 60, 120, 250, 500, 1000, 2000, 4000, 8000, 16000};
    EXPECT_EQ(state.at("bands").size(), 10u) << state;
    for (std::size_t i = 0; i < 10 && i < state.at("bands").size(); ++i) {
        EXPECT_EQ(state["bands"][i].at("hz"), bands[i]) << state;
        levels[i] = state["bands"][i].at("level").get<int>();
    }
    return levels;
}

json ParseJson(const Result& r) {
    EXPECT_EQ(r.status, 0) << r.err;
    const auto j = json::parse(r.out, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << "not JSON: [" << r.out << "]";
    return j;
}

// The Linux host on free ports, from a settings file in a temporary APPDATA.
class ClientE2E : public ::testing::Test {
protected:
    void StartHost(std::optional<std::uint16_t> webPort = std::nullopt) {
        fPort = FreePort();
        fWebPort = webPort ? *webPort : FreePort();
        StartHostAgain();
    }

    // A host on the same ports and settings as the last one (which must be gone).
    void StartHostAgain() {
        fs::create_directories(fDir.Path() / "OrvatoneServer");
        std::ofstream(fDir.Path() / "OrvatoneServer" / "OrvatoneServer.ini")
            << "[Setup]\nPort=" << fPort << "\nWebPort=" << fWebPort << "\n";
        fHost = std::make_unique<TProcess>(std::vector<std::string>{ORV_HOST_PATH},
                                           std::vector<std::string>{"APPDATA=" + fDir.Path().string()});
        // The host says on stderr when it listens; poll its port rather than parse that.
        for (int i = 0; i < 300 && !Listening(fPort); ++i) std::this_thread::sleep_for(20ms);
        ASSERT_TRUE(Listening(fPort)) << "the host did not listen on " << fPort;
    }

    // The web remote's tests need it; a host without one refuses its port.
    bool WebRemoteUp() {
        for (int i = 0; i < 100; ++i) {
            if (Listening(fWebPort)) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    static bool Listening(std::uint16_t port) {
        TTestClient probe;
        return probe.Connect("127.0.0.1", port);
    }

    Result Run(std::vector<std::string> args, const std::vector<std::string>& env = {}) {
        args.insert(args.begin(), {"--port", std::to_string(fPort), "--web-port", std::to_string(fWebPort)});
        return RunClient(args, env);
    }

    // The card's levels, read by a plain protocol client rather than the one under test.
    std::array<int, 10> ReadLevels() {
        TTestClient c;
        EXPECT_TRUE(c.Connect("127.0.0.1", fPort));
        c.Read(13);  // greeting
        c.Send("1\n");
        std::array<int, 10> levels{};
        std::istringstream reply(c.ReadLines(12));
        std::string line;
        std::getline(reply, line);
        for (int& level : levels) {
            std::getline(reply, line);
            level = std::stoi(line);
        }
        return levels;
    }

    TTempDir fDir;
    std::uint16_t fPort = 0, fWebPort = 0;
    std::unique_ptr<TProcess> fHost;
};

TEST_F(ClientE2E, LineProtocolCommandsChangeTheCardAndPrintItsState) {
    StartHost();
    ASSERT_TRUE(WebRemoteUp());  // several bands, counted steps and curves go there
    // show: a table for people, the state object for scripts.
    Result show = Run({"show"});
    EXPECT_EQ(show.status, 0) << show.err;
    // Through the web remote, which belongs to the same host: the model above the bands.
    EXPECT_EQ(show.out,
              "Asus Xonar D2X\n"
              "  30   0  .....|.....\n  60   0  .....|.....\n 120   0  .....|.....\n 250   0  .....|.....\n"
              " 500   0  .....|.....\n  1k   0  .....|.....\n  2k   0  .....|.....\n  4k   0  .....|.....\n"
              "  8k   0  .....|.....\n 16k   0  .....|.....\n");
    json state = ParseJson(Run({"--json"}));
    EXPECT_EQ(state["model"], "Asus Xonar D2X") << state;
    EXPECT_EQ(LevelsOf(state), (std::array<int, 10>{}));

    // set: several bands, any order, options after the command.
    state = ParseJson(Run({"set", "1K=2", "60=-1", "16000=5", "--json"}));
    const std::array<int, 10> afterSet = {0, -1, 0, 0, 0, 2, 0, 0, 0, 5};
    EXPECT_EQ(LevelsOf(state), afterSet);
    EXPECT_EQ(ReadLevels(), afterSet);

    // get
    Result get = Run({"get", "1k"});
    EXPECT_EQ(get.status, 0) << get.err;
    EXPECT_EQ(get.out, "  1k  +2  .....|##...\n");
    EXPECT_EQ(ParseJson(Run({"get", "60", "--json"})), (json{{"hz", 60}, {"level", -1}}));

    // up / down, stopping at the end of the range.
    EXPECT_EQ(LevelsOf(ParseJson(Run({"up", "1k", "2", "--json"})))[5], 4);
    EXPECT_EQ(LevelsOf(ParseJson(Run({"up", "1k", "9", "--json"})))[5], 5);
    EXPECT_EQ(LevelsOf(ParseJson(Run({"down", "30", "--json"})))[0], -1);
    EXPECT_EQ(LevelsOf(ParseJson(Run({"down", "30", "100", "--json"})))[0], -5);
    EXPECT_EQ(ReadLevels(), (std::array<int, 10>{-5, -1, 0, 0, 0, 5, 0, 0, 0, 5}));

    // curve: all ten at once, negative levels as arguments.
    const std::array<int, 10> curve = {-5, -4, -3, -2, -1, 0, 1, 2, 3, 4};
    EXPECT_EQ(LevelsOf(ParseJson(Run({"curve", "-5", "-4", "-3", "-2", "-1", "0", "1", "2", "3", "4", "--json"}))),
              curve);
    EXPECT_EQ(ReadLevels(), curve);
    Result table = Run({"show"});
    EXPECT_NE(table.out.find("  30  -5  #####|.....\n"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find(" 16k  +4  .....|####.\n"), std::string::npos) << table.out;

    // reset
    EXPECT_EQ(LevelsOf(ParseJson(Run({"reset", "--json"}))), (std::array<int, 10>{}));
    EXPECT_EQ(ReadLevels(), (std::array<int, 10>{}));

    // The card has no preamp: said, nothing changed.
    Result preamp = Run({"preamp", "-3"});
    EXPECT_EQ(preamp.status, 1);
    EXPECT_NE(preamp.err.find("no preamp"), std::string::npos) << preamp.err;
}

// Without a web remote the line protocol carries what it can, without the model.
TEST_F(ClientE2E, WithoutTheWebRemoteTheLineProtocolCarriesTheBands) {
    StartHost(0);
    json state = ParseJson(RunClient({"--port", std::to_string(fPort), "--web-port", std::to_string(FreePort()),
                                      "set", "1k=2", "--json"}));
    EXPECT_TRUE(state["model"].is_null()) << state;
    EXPECT_EQ(LevelsOf(state)[5], 2);
    EXPECT_EQ(ReadLevels()[5], 2);
}

// Two hosts on one machine: a client whose two ports belong to different hosts is refused,
// naming both, and neither host changes; on this machine the settings file gives the ports.
TEST_F(ClientE2E, PortsOfTwoHostsAreRefusedAndTheSettingsFileGivesTheRightOnes) {
    StartHost();
    ASSERT_TRUE(WebRemoteUp());
    TTempDir otherDir;
    const std::uint16_t otherPort = FreePort(), otherWebPort = FreePort();
    fs::create_directories(otherDir.Path() / "OrvatoneServer");
    std::ofstream(otherDir.Path() / "OrvatoneServer" / "OrvatoneServer.ini")
        << "[Setup]\nPort=" << otherPort << "\nWebPort=" << otherWebPort << "\n";
    TProcess other({ORV_HOST_PATH}, {"APPDATA=" + otherDir.Path().string()});
    for (int i = 0; i < 300 && !(Listening(otherPort) && Listening(otherWebPort)); ++i) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(Listening(otherWebPort));
    const auto otherLevels = [&] {
        TTestClient c;
        EXPECT_TRUE(c.Connect("127.0.0.1", otherPort));
        c.Read(13);
        c.Send("1\n");
        return c.ReadLines(12);
    };
    const std::string flat = otherLevels();

    for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{
             {"set", "1k=2", "30=-1"}, {"curve", "1", "1", "1", "1", "1", "1", "1", "1", "1", "1"},
             {"up", "1k", "2"}, {"preset", "save", "Mine"}, {"show"}}) {
        SCOPED_TRACE(command[0]);
        std::vector<std::string> args = {"--port", std::to_string(fPort), "--web-port", std::to_string(otherWebPort)};
        args.insert(args.end(), command.begin(), command.end());
        const Result r = RunClient(args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(":" + std::to_string(otherWebPort) + " belongs"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("line port is " + std::to_string(otherPort)), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("line port " + std::to_string(fPort)), std::string::npos) << r.err;
    }
    // The same with the web port from the environment.
    const Result fromEnv = RunClient({"--port", std::to_string(fPort), "set", "1k=2", "30=-1"},
                                     {"ORVATONE_WEB_PORT=" + std::to_string(otherWebPort)});
    EXPECT_EQ(fromEnv.status, 2) << fromEnv.err;
    EXPECT_EQ(ReadLevels(), (std::array<int, 10>{}));
    EXPECT_EQ(otherLevels(), flat);

    // On this machine, told no port (or only the line port), the client reads the host's file.
    const std::string appdata = "APPDATA=" + fDir.Path().string();
    EXPECT_EQ(LevelsOf(ParseJson(RunClient({"set", "1k=2", "30=-1", "--json"}, {appdata}))),
              (std::array<int, 10>{-1, 0, 0, 0, 0, 2, 0, 0, 0, 0}));
    EXPECT_EQ(ParseJson(RunClient({"--port", std::to_string(fPort), "preset", "save", "Mine", "--json"}, {appdata}))
                  .at("name"),
              "Mine");
    EXPECT_EQ(ReadLevels(), (std::array<int, 10>{-1, 0, 0, 0, 0, 2, 0, 0, 0, 0}));
    EXPECT_EQ(otherLevels(), flat);
    other.Signal(SIGTERM);
    EXPECT_EQ(other.Wait(), 0) << other.Stderr();
}

TEST_F(ClientE2E, HostAndPortFromEnvironmentAndEveryLoopbackAddress) {
    StartHost();
    // No flags: the environment names the port.
    Result env = RunClient({"get", "2k", "--json"}, {"ORVATONE_PORT=" + std::to_string(fPort)});
    EXPECT_EQ(env.status, 0) << env.err;
    EXPECT_EQ(json::parse(env.out, nullptr, false), (json{{"hz", 2000}, {"level", 0}}));
    for (std::string host : {"localhost", "127.0.0.1"}) {
        Result r = Run({"--host", host, "set", "250=3"});
        EXPECT_EQ(r.status, 0) << host << ": " << r.err;
    }
    if (HasIpv6()) {
        Result v6 = Run({"--host", "::1", "--json", "up", "250"});
        EXPECT_EQ(LevelsOf(ParseJson(v6))[3], 4);
    }
    EXPECT_EQ(ReadLevels()[3], HasIpv6() ? 4 : 3);
}

TEST_F(ClientE2E, UsageErrorsExit2AndSendNothing) {
    StartHost();
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"set", "1k=6"}, {"get", "3k"}, {"curve", "1", "2"}, {"up", "1k", "0"}, {"nonsense"}}) {
        Result r = Run(args);
        EXPECT_EQ(r.status, 2) << args[0] << ": " << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("orvatone: ", 0), 0u) << r.err;
    }
    EXPECT_NE(Run({"get", "3k"}).err.find("30, 60, 120, 250, 500, 1k, 2k, 4k, 8k, 16k"), std::string::npos);
    EXPECT_EQ(ReadLevels(), (std::array<int, 10>{}));
    Result help = RunClient({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("curve"), std::string::npos);
    Result version = RunClient({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string(ORV_VERSION) + "\n");  // project()'s, through OrvatoneVersion.h
}

TEST(ClientExitStatus, RefusedConnectionIs3AndSaysWhere) {
    const std::uint16_t port = FreePort();  // closed again: nothing listens there
    Result r = RunClient({"--host", "127.0.0.1", "--port", std::to_string(port), "show"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "orvatone: cannot connect to 127.0.0.1:" + std::to_string(port) + ": connection refused\n");
}

TEST(ClientExitStatus, ErrorReplyIs1) {
    boost::asio::io_context io;
    tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    const auto port = acceptor.local_endpoint().port();
    std::string received;
    // A server that fails the first command: greeting, error reply, close.
    std::thread server([&] {
        tcp::socket peer(io);
        acceptor.accept(peer);
        boost::asio::write(peer, boost::asio::buffer(std::string("200 Welcome\r\n")));
        boost::asio::streambuf line;
        boost::system::error_code ec;
        boost::asio::read_until(peer, line, '\n', ec);
        received.assign(boost::asio::buffers_begin(line.data()), boost::asio::buffers_end(line.data()));
        boost::asio::write(peer, boost::asio::buffer(std::string("500-Unknown internal Festrik Error\r\n.\r\n")), ec);
        peer.close();
    });
    Result r = RunClient({"--host", "127.0.0.1", "--port", std::to_string(port), "set", "4k=1"});
    server.join();
    EXPECT_EQ(received, "3 4000 1\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("127.0.0.1:" + std::to_string(port)), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("500-Unknown internal Festrik Error"), std::string::npos) << r.err;
}

TEST(ClientExitStatus, NoGreetingTimesOutWith3) {
    // Listening but never accepting: the system completes the connection, nobody speaks.
    boost::asio::io_context io;
    tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    const auto port = std::to_string(acceptor.local_endpoint().port());
    const auto before = std::chrono::steady_clock::now();
    Result r = RunClient({"--host", "127.0.0.1", "--port", port, "--timeout", "0.5", "show"});
    const auto took = std::chrono::steady_clock::now() - before;
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "orvatone: no answer from 127.0.0.1:" + port + " within 0.5 s\n");
    EXPECT_GE(took, 500ms);
    EXPECT_LT(took, 5s);
}

// ---- the web remote: presets and the event stream

TEST_F(ClientE2E, WebRemoteOffSaysSo) {
    StartHost(0);
    Result r = RunClient({"--port", std::to_string(fPort), "--web-port", std::to_string(FreePort()), "preset", "list"});
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("connection refused"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("WebPort"), std::string::npos) << r.err;
}

TEST_F(ClientE2E, PresetsSaveListApplyRemove) {
    StartHost();
    if (!WebRemoteUp()) GTEST_SKIP() << "the host refuses connections on its web port " << fWebPort;
    const std::string name = "Late Night / Ω";  // a slash is not allowed in a name
    EXPECT_EQ(Run({"preset", "save", name}).status, 2);

    const std::string late = "Late Night Ω";
    ASSERT_EQ(Run({"set", "1k=3", "30=-2"}).status, 0);
    json saved = ParseJson(Run({"preset", "save", late, "--json"}));
    EXPECT_EQ(saved, (json{{"name", late}, {"levels", {-2, 0, 0, 0, 0, 3, 0, 0, 0, 0}}}));
    ASSERT_EQ(Run({"set", "8k=1"}).status, 0);
    Result bright = Run({"preset", "save", "Bright"});
    ASSERT_EQ(bright.status, 0);
    EXPECT_TRUE(bright.out.starts_with("saved Bright")) << bright.out;
    // Saved again under its name: the client says that one was replaced.
    Result replaced = Run({"preset", "save", "Bright"});
    ASSERT_EQ(replaced.status, 0);
    EXPECT_TRUE(replaced.out.starts_with("replaced Bright")) << replaced.out;

    json list = ParseJson(Run({"preset", "list", "--json"}));
    ASSERT_EQ(list["presets"].size(), 2u) << list;
    EXPECT_EQ(list["presets"][0]["name"], "Bright");
    EXPECT_EQ(list["presets"][1], saved);
    Result people = Run({"preset", "list"});
    EXPECT_NE(people.out.find("Bright"), std::string::npos) << people.out;

    ASSERT_EQ(Run({"reset"}).status, 0);
    json applied = ParseJson(Run({"preset", "apply", late, "--json"}));
    EXPECT_TRUE(applied["model"].is_string()) << applied;
    EXPECT_EQ(LevelsOf(applied), (std::array<int, 10>{-2, 0, 0, 0, 0, 3, 0, 0, 0, 0}));
    EXPECT_EQ(ReadLevels(), LevelsOf(applied));

    // Renamed in place, the curve kept; a taken name is refused.
    Result taken = Run({"preset", "mv", late, "Bright"});
    EXPECT_EQ(taken.status, 1);
    EXPECT_NE(taken.err.find("409"), std::string::npos) << taken.err;
    Result renamed = Run({"preset", "mv", late, "Late"});
    EXPECT_EQ(renamed.status, 0) << renamed.err;
    EXPECT_EQ(renamed.out, "renamed " + late + " to Late\n");
    list = ParseJson(Run({"preset", "list", "--json"}));
    EXPECT_EQ(list["presets"][1], (json{{"name", "Late"}, {"levels", {-2, 0, 0, 0, 0, 3, 0, 0, 0, 0}}})) << list;
    ASSERT_EQ(Run({"preset", "mv", "Late", late}).status, 0);

    Result removed = Run({"preset", "delete", late});
    EXPECT_EQ(removed.status, 0) << removed.err;
    Result again = Run({"preset", "remove", late});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("404"), std::string::npos) << again.err;
    Result missing = Run({"preset", "apply", "Nothing here"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("404"), std::string::npos) << missing.err;
    EXPECT_EQ(ParseJson(Run({"preset", "list", "--json"}))["presets"].size(), 1u);
}

// Relays HTTP requests to the web remote and notes each ("METHOD target body"), so that a
// test sees exactly what the client sent.
class TRecordingProxy {
public:
    explicit TRecordingProxy(std::uint16_t upstream) : fUpstream(upstream) {
        fAcceptor.open(tcp::v4());
        fAcceptor.bind({boost::asio::ip::make_address("127.0.0.1"), 0});
        fAcceptor.listen();
        fThread = std::thread([this] { Serve(); });
    }
    ~TRecordingProxy() {
        fStop = true;
        TTestClient wake;  // ends the accept that waits
        wake.Connect("127.0.0.1", Port());
        fThread.join();
    }
    std::uint16_t Port() const { return fAcceptor.local_endpoint().port(); }
    std::vector<std::string> Requests() {
        std::lock_guard lock(fMutex);
        return fRequests;
    }

private:
    void Serve() {
        while (!fStop) {
            tcp::socket client(fIo);
            boost::system::error_code ec;
            fAcceptor.accept(client, ec);
            if (!ec && !fStop) Relay(client);
        }
    }
    void Relay(tcp::socket& client) {
        namespace http = boost::beast::http;
        boost::beast::flat_buffer buffer;
        boost::system::error_code ec;
        for (;;) {
            http::request<http::string_body> req;
            http::read(client, buffer, req, ec);
            if (ec) return;
            {
                std::lock_guard lock(fMutex);
                fRequests.push_back(std::string(req.method_string()) + " " + std::string(req.target()) + " " + req.body());
            }
            tcp::socket server(fIo);
            server.connect({boost::asio::ip::make_address("127.0.0.1"), fUpstream}, ec);
            if (!ec) http::write(server, req, ec);
            boost::beast::flat_buffer upstream;
            http::response<http::string_body> res;
            if (!ec) http::read(server, upstream, res, ec);
            if (!ec) http::write(client, res, ec);
            if (ec || !req.keep_alive()) return;
        }
    }

    std::uint16_t fUpstream;
    boost::asio::io_context fIo;
    tcp::acceptor fAcceptor{fIo};
    std::atomic<bool> fStop{false};
    std::mutex fMutex;
    std::vector<std::string> fRequests;
    std::thread fThread;
};

// Several changes at once are one request, which the server carries out as one command, so no
// other client's change lands between them. The client gets no line protocol to fall back on.
TEST_F(ClientE2E, CurveSeveralBandsAndCountedStepsAreOneRequestEach) {
    StartHost();
    ASSERT_TRUE(WebRemoteUp());
    TRecordingProxy proxy(fWebPort);
    struct Case {
        std::vector<std::string> args;
        std::string request;
        std::array<int, 10> levels;
    };
    const Case cases[] = {
        {{"curve", "-5", "-4", "-3", "-2", "-1", "0", "1", "2", "3", "4"},
         R"(PUT /api/bands {"levels":[-5,-4,-3,-2,-1,0,1,2,3,4]})", {-5, -4, -3, -2, -1, 0, 1, 2, 3, 4}},
        {{"set", "1k=2", "60=-1"}, R"(PUT /api/bands {"bands":{"1000":2,"60":-1}})", {-5, -1, -3, -2, -1, 2, 1, 2, 3, 4}},
        // From 2, five steps up end at the range's end, as five single steps would.
        {{"up", "1k", "5"}, R"(POST /api/bands/1000/up {"steps":5})", {-5, -1, -3, -2, -1, 5, 1, 2, 3, 4}},
        {{"down", "60", "2"}, R"(POST /api/bands/60/down {"steps":2})", {-5, -3, -3, -2, -1, 5, 1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        std::vector<std::string> args = {"--port", std::to_string(fPort), "--web-port", std::to_string(proxy.Port()),
                                         "--json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const std::size_t before = proxy.Requests().size();
        const Result r = RunClient(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(LevelsOf(ParseJson(r)), c.levels);
        EXPECT_EQ(ReadLevels(), c.levels);
        // First the question whose program the web remote is, then the one change.
        const auto requests = proxy.Requests();
        ASSERT_EQ(requests.size(), before + 2);
        EXPECT_EQ(requests[before], "GET /api/info ");
        EXPECT_EQ(requests.back(), c.request);
    }
}

// import: the fit printed, saved as a preset and applied by it; a file the server cannot read
// is named by its line, exits 1 and leaves no preset.
TEST_F(ClientE2E, ImportFitsSavesAndApplies) {
    StartHost();
    if (!WebRemoteUp()) GTEST_SKIP() << "the host refuses connections on its web port " << fWebPort;
    const fs::path good = fDir.Path() / "Made-up Phone ParametricEQ.txt";
    std::ofstream(good) << "Preamp: -4.1 dB\r\nFilter 1: ON LSC Fc 105 Hz Gain 4.0 dB Q 0.70\r\n"
                           "Filter 2: ON PK Fc 3000 Hz Gain -5.5 dB Q 1.20\r\n";
    const fs::path bad = fDir.Path() / "bad.txt";
    std::ofstream(bad) << "Preamp: -4.1 dB\nFilter 1: ON PK Fc 3000 Hz Gain loud Q 1.2\n";

    Result fitted = Run({"import", good.string()});
    ASSERT_EQ(fitted.status, 0) << fitted.err;
    EXPECT_NE(fitted.out.find("dB RMS (rounding each band:"), std::string::npos) << fitted.out;
    EXPECT_NE(fitted.out.find("dB per level: this equalizer does not tell its own"), std::string::npos) << fitted.out;
    EXPECT_EQ(ReadLevels(), (std::array<int, 10>{})) << "a fit alone changes nothing";

    const json result = ParseJson(Run({"import", good.string(), "--name", "Phone", "--apply", "--json"}));
    const auto levels = result.at("levels").get<std::array<int, 10>>();
    EXPECT_LT(levels[6] + levels[7], 0) << result;  // the cut around 3 kHz
    EXPECT_LE(result.at("rms").get<double>(), result.at("rounded").at("rms").get<double>());
    EXPECT_EQ(result.at("saved"), (json{{"name", "Phone"}, {"levels", levels}}));
    EXPECT_EQ(LevelsOf(result.at("state")), levels);
    EXPECT_EQ(ReadLevels(), levels);

    Result refused = Run({"import", bad.string(), "--name", "Broken", "--apply"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("line 2: Gain"), std::string::npos) << refused.err;
    const json list = ParseJson(Run({"preset", "list", "--json"}));
    EXPECT_EQ(list["presets"].size(), 1u) << list;
    EXPECT_EQ(ReadLevels(), levels);
    EXPECT_EQ(Run({"import", (fDir.Path() / "none.txt").string()}).status, 2);

    // As Windows editors save it: UTF-16 with its mark (Notepad's "Unicode"), UTF-8 with one.
    const std::string text = "Preamp: -4.1 dB\r\nFilter 1: ON LSC Fc 105 Hz Gain 4.0 dB Q 0.70\r\n"
                             "Filter 2: ON PK Fc 3000 Hz Gain -5.5 dB Q 1.20\r\n";
    std::string utf16 = "\xFF\xFE";
    for (char c : text) utf16 += std::string{c, '\0'};
    const fs::path wide = fDir.Path() / "Notepad Unicode.txt", marked = fDir.Path() / "Notepad UTF-8.txt";
    std::ofstream(wide, std::ios::binary) << utf16;
    std::ofstream(marked, std::ios::binary) << "\xEF\xBB\xBF" + text;
    for (const fs::path& file : {wide, marked}) {
        const json fit = ParseJson(Run({"import", file.string(), "--json"}));
        EXPECT_EQ((fit.at("levels").get<std::array<int, 10>>()), levels) << file;
    }
    // One limit, said with its size; a directory is one; Latin-1 is neither UTF-8 nor UTF-16.
    const fs::path large = fDir.Path() / "large.txt", latin1 = fDir.Path() / "latin1.txt";
    std::ofstream(large) << std::string(9000, '#');
    std::ofstream(latin1, std::ios::binary) << "Preamp: -4.1 dB \xB0\n";
    const struct {
        fs::path file;
        std::string message;
    } refusals[] = {
        {large, "large.txt is larger than 8 KiB"},
        {fDir.Path(), "is a directory"},
        {latin1, "neither UTF-8 nor UTF-16"},
    };
    // The correction command reads its file the same way, and says it is its own.
    for (const char* command : {"import", "correction"}) {
        for (const auto& refusal : refusals) {
            const Result r = Run({command, refusal.file.string()});
            EXPECT_EQ(r.status, 2) << r.err;
            EXPECT_NE(r.err.find(refusal.message), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(std::string(command) + ": "), std::string::npos) << r.err;
            const std::string other = std::strcmp(command, "import") == 0 ? "correction:" : "import:";
            EXPECT_EQ(r.err.find(other), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find("json"), std::string::npos) << r.err;
        }
    }
}

TEST_F(ClientE2E, WatchPrintsEveryChangeMadeByAnotherClient) {
    StartHost();
    if (!WebRemoteUp()) GTEST_SKIP() << "the host refuses connections on its web port " << fWebPort;
    TProcess watch({ORV_CLIENT_PATH, "--port", std::to_string(fPort), "--web-port", std::to_string(fWebPort),
                    "watch", "--json"},
                   {});
    // The state on connecting, then one object per change.
    const auto first = watch.ReadLine(10s);
    ASSERT_TRUE(first) << watch.Stderr();
    EXPECT_EQ(LevelsOf(json::parse(*first)), (std::array<int, 10>{}));

    TTestClient other;
    ASSERT_TRUE(other.Connect("127.0.0.1", fPort));
    other.Read(13);
    other.Send("3 250 4\n");
    other.ReadLines(12);
    other.Send("4 16000\n");
    other.ReadLines(12);
    std::array<int, 10> seen{};
    while (seen != std::array<int, 10>{0, 0, 0, 4, 0, 0, 0, 0, 0, -1}) {
        const auto line = watch.ReadLine(10s);
        ASSERT_TRUE(line) << "last seen: " << json(seen) << " " << watch.Stderr();
        const auto state = json::parse(*line, nullptr, false);
        ASSERT_FALSE(state.is_discarded()) << *line;
        EXPECT_FALSE(state.contains("type")) << *line;
        seen = LevelsOf(state);
    }
    watch.Signal(SIGINT);
    EXPECT_EQ(watch.Wait(), 128 + SIGINT);

    // For people: a time stamp and the ten bands on one line.
    TProcess people({ORV_CLIENT_PATH, "--port", std::to_string(fPort), "--web-port", std::to_string(fWebPort), "watch"},
                    {});
    const auto line = people.ReadLine(10s);
    ASSERT_TRUE(line) << people.Stderr();
    EXPECT_NE(line->find("250:+4"), std::string::npos) << *line;
    EXPECT_NE(line->find("16k:-1"), std::string::npos) << *line;
}

TEST_F(ClientE2E, WebPortAtTheLineProtocolSaysItIsNotHttp) {
    StartHost();
    for (const auto& args : std::vector<std::vector<std::string>>{{"preset", "list"}, {"watch"}}) {
        std::vector<std::string> all = {"--host", "127.0.0.1", "--port", std::to_string(fPort), "--web-port",
                                        std::to_string(fPort)};
        all.insert(all.end(), args.begin(), args.end());
        Result r = RunClient(all);
        EXPECT_EQ(r.status, 1) << args[0] << ": " << r.err;
        EXPECT_NE(r.err.find("127.0.0.1:" + std::to_string(fPort) + " does not speak HTTP"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("WebPort"), std::string::npos) << r.err;
    }
}

// The server restarts: watch says so on stderr, reconnects by itself and goes on printing;
// with --no-reconnect it ends with status 3 at the loss instead.
TEST_F(ClientE2E, WatchReconnectsWhenTheServerRestarts) {
    StartHost();
    if (!WebRemoteUp()) GTEST_SKIP() << "the host refuses connections on its web port " << fWebPort;
    const std::vector<std::string> base = {ORV_CLIENT_PATH, "--host", "127.0.0.1", "--port", std::to_string(fPort),
                                           "--web-port", std::to_string(fWebPort), "watch", "--json"};
    TProcess watch(base, {});
    TProcess once([&] {
        auto args = base;
        args.push_back("--no-reconnect");
        return args;
    }(), {});
    ASSERT_TRUE(watch.ReadLine(10s)) << watch.Stderr();
    ASSERT_TRUE(once.ReadLine(10s)) << once.Stderr();

    fHost.reset();  // killed: its connections drop
    EXPECT_EQ(once.Wait(10s), 3);
    EXPECT_NE(once.Stderr().find("closed the event stream"), std::string::npos) << once.Stderr();
    StartHostAgain();
    ASSERT_TRUE(WebRemoteUp());

    // The state on reconnecting, then the next change.
    const auto back = watch.ReadLine(15s);
    ASSERT_TRUE(back) << watch.Stderr();
    TTestClient other;
    ASSERT_TRUE(other.Connect("127.0.0.1", fPort));
    other.Read(13);
    other.Send("3 60 -3\n");
    other.ReadLines(12);
    std::optional<std::string> line;
    do {
        line = watch.ReadLine(10s);
        ASSERT_TRUE(line) << watch.Stderr();
    } while (LevelsOf(json::parse(*line))[1] != -3);
    watch.Signal(SIGINT);
    watch.Wait();
    const std::string& err = watch.Stderr();
    const auto lost = err.find("orvatone: lost the connection: 127.0.0.1:" + std::to_string(fWebPort));
    const auto again = err.find("orvatone: connected to 127.0.0.1:" + std::to_string(fWebPort) + " again");
    EXPECT_NE(lost, std::string::npos) << err;
    EXPECT_NE(again, std::string::npos) << err;
    EXPECT_LT(lost, again) << err;
}

}  // namespace
