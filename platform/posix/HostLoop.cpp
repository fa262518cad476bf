#include "platform/posix/HostLoop.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <system_error>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace orv {

namespace {

sigset_t StopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGUSR1);  // not a stop: onRequest
    return set;
}

[[noreturn]] void RaiseErrno(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

THostLoop::THostLoop() {
    const sigset_t set = StopSignals();
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) RaiseErrno("pthread_sigmask");
    fWakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fWakeFd < 0) RaiseErrno("eventfd");
    fSignalFd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fSignalFd < 0) {
        const int saved = errno;
        close(fWakeFd);
        errno = saved;
        RaiseErrno("signalfd");
    }
}

THostLoop::~THostLoop() {
    close(fSignalFd);
    close(fWakeFd);
}

void THostLoop::Wake() {
    const std::uint64_t one = 1;
    // A full counter still wakes the loop; nothing to do on failure.
    [[maybe_unused]] const ssize_t n = write(fWakeFd, &one, sizeof one);
}

void THostLoop::Quit() {
    fQuit.store(true);
    Wake();
}

void THostLoop::Run(const std::function<void()>& onWake, const std::function<void()>& onSignal) {
    while (!fQuit.load()) {
        pollfd fds[2] = {{fWakeFd, POLLIN, 0}, {fSignalFd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            RaiseErrno("poll");
        }
        if (fds[1].revents & POLLIN) {
            signalfd_siginfo info;
            bool stop = false, request = false;
            while (read(fSignalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                (info.ssi_signo == SIGUSR1 ? request : stop) = true;
            }
            if (request && onRequest) onRequest();
            if (stop && onSignal) onSignal();
        }
        if (fds[0].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = read(fWakeFd, &count, sizeof count);
            if (onWake) onWake();
        }
    }
}

void THostLoop::Pause(std::chrono::milliseconds duration) {
    const auto until = std::chrono::steady_clock::now() + duration;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        pollfd fd = {fSignalFd, POLLIN, 0};
        const int ready = poll(&fd, 1, static_cast<int>(left.count()));
        if (ready > 0) return;  // a stop is pending: no more waiting
        if (ready < 0 && errno != EINTR) return;
    }
}

bool RaiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    if (limit.rlim_cur == limit.rlim_max) return true;
    limit.rlim_cur = limit.rlim_max;
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

}  // namespace orv
