// Whether the other connections of a server kept its io thread busy while one of them waited
// for its client. Right after a reply the client's next request is not there yet, so a read at
// once finds nothing: a system call wasted per request. A connection whose neighbours were
// served in the meantime reads after their turn instead (deferred on the io thread's queue), by
// when the request has usually come; alone, it reads at once, since the deferral would cost a
// pass through epoll.
#pragma once

#include <atomic>
#include <cstdint>

namespace orv {

// The requests a server has answered, across its connections.
class TServedCount {
public:
    void Served() { fCount.fetch_add(1, std::memory_order_relaxed); }
    std::uint64_t Now() const { return fCount.load(std::memory_order_relaxed); }

private:
    std::atomic<std::uint64_t> fCount{0};
};

// One connection's view of it; used in that connection's handlers only.
class TServedMark {
public:
    // The others must have been served this often since our last wait before we yield to them.
    static constexpr std::uint64_t kOthersBeforeYielding = 4;

    void Served(TServedCount& all) {
        all.Served();
        ++fOwn;
    }
    // Called when the connection goes to wait for its client's next request: true when it
    // should let the others have their turn first.
    bool OthersBusy(const TServedCount& all) {
        const std::uint64_t now = all.Now();
        const bool busy = now - fMark >= fOwn + kOthersBeforeYielding;
        fMark = now;
        fOwn = 0;
        return busy;
    }

private:
    std::uint64_t fMark = 0;
    std::uint64_t fOwn = 0;
};

}  // namespace orv
