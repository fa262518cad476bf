// The Linux host binary as the end-to-end tests run it: a temporary settings folder, the
// process with its stderr captured, and a free port to give it.
#pragma once

#include <boost/asio.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orv::testing {

namespace fs = std::filesystem;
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

// The host binary itself, for the tests that are told where it is.
#if defined(ORV_HOST_PATH) && defined(ORV_UNSANITIZED_HOST_PATH)
// The host under test: ORV_E2E_HOST when set (e.g. a release build), else the one built here.
inline std::string HostPath() {
    const char* chosen = std::getenv("ORV_E2E_HOST");
    return chosen && *chosen ? chosen : ORV_HOST_PATH;
}

// The host built without sanitizers, for what they would distort (UBSan opens a pipe when
// descriptors run out). Missing, the test fails: see tests/CMakeLists.txt.
inline std::string UnsanitizedHostPath() {
    const std::string path = ORV_UNSANITIZED_HOST_PATH;
    if (path.empty() || !fs::exists(path)) {
        ADD_FAILURE() << "no unsanitized host at '" << path
                      << "': cmake --preset host && cmake --build --preset host";
    }
    return path;
}

// The environment every run of the host gets.
inline std::vector<std::string> HostEnv(const fs::path& appData, const std::vector<std::string>& extra) {
    std::vector<std::string> env = {"APPDATA=" + appData.string(), "ASAN_OPTIONS=detect_leaks=1"};
    if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// One run of the host binary with its stderr captured.
class THost {
public:
    // `maxFiles`: when set, the host's hard (and soft) limit on open descriptors.
    THost(const fs::path& appData, const std::vector<std::string>& extraEnv = {},
          std::optional<rlim_t> maxFiles = std::nullopt, std::string exe = HostPath()) {
        std::vector<std::string> env = HostEnv(appData, extraEnv);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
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

    std::uint16_t WaitForWebRemote() {
        const auto line = WaitForLine("Web remote on port ");
        if (!line) return 0;
        const auto at = line->find("port ") + 5;
        return static_cast<std::uint16_t>(std::stoi(line->substr(at, line->find(':', at) - at)));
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

#endif  // ORV_HOST_PATH

// A port nobody listens on, from below the kernel's ephemeral range (32768 and up here): a
// port the kernel hands out as free is also what it hands the next outgoing connection of any
// test running beside this one, which then holds it when the host binds.
inline std::uint16_t FreePort() {
    namespace ip = boost::asio::ip;
    static std::mt19937 random(std::random_device{}());
    boost::asio::io_context io;
    const auto bindable = [&io](const ip::tcp::endpoint& at) {
        ip::tcp::acceptor acceptor(io);
        boost::system::error_code ec;
        acceptor.open(at.protocol(), ec);
        if (ec) return at.address().is_v6();  // no IPv6 here: nothing to collide with
        if (at.address().is_v6()) acceptor.set_option(ip::v6_only(true), ec);
        acceptor.bind(at, ec);
        return !ec;
    };
    std::uniform_int_distribution<int> below(20000, 32767);
    for (int tries = 0; tries < 500; ++tries) {
        const auto port = static_cast<std::uint16_t>(below(random));
        if (bindable({ip::tcp::v4(), port}) && bindable({ip::tcp::v6(), port})) return port;
    }
    ip::tcp::acceptor acceptor(io, {ip::tcp::v4(), 0});
    return acceptor.local_endpoint().port();
}

// Settings for a host on `port` and, when given, the web remote on `webPort` (0: off).
inline void WriteHostSettings(const fs::path& appData, std::uint16_t port, std::optional<std::uint16_t> webPort) {
    fs::create_directories(appData / "OrvatoneServer");
    std::ofstream ini(appData / "OrvatoneServer" / "OrvatoneServer.ini");
    ini << "[Setup]\r\nPort=" << port << "\r\nAutostart=0\r\n";
    if (webPort) ini << "WebPort=" << *webPort << "\r\n";
}

}  // namespace orv::testing
