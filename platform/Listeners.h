// Listening sockets for the program's servers (the line protocol and the web remote): the
// IPv4 any address and, where the system has IPv6, the IPv6 any address on its own socket
// (IPv6 only), set up the same way for both.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>

#include <cstdint>
#include <functional>
#include <string>

namespace orv {

// Opens `acceptor` for `family`, sets it up and binds the any address on `port` (0: the
// system chooses). false: the system has no such family (IPv6); the server serves the other
// alone. Raises NetworkError: `bindFailed(the system's reason)` when the port cannot be
// bound, else the system's message.
// `loopbackOnly`: the loopback address instead (127.0.0.1, ::1), for a port only the
// machine itself may reach; false too when the system has no IPv6 loopback.
bool BindListener(boost::asio::ip::tcp::acceptor& acceptor, const boost::asio::ip::tcp& family,
                  std::uint16_t port, const std::function<std::string(const std::string& reason)>& bindFailed,
                  bool loopbackOnly = false);
// Starts listening; raises NetworkError.
void StartListening(boost::asio::ip::tcp::acceptor& acceptor, int backlog);

// The executor an accepted connection runs on: its own strand where several threads run `io`;
// `io` itself where one does, since a strand then only costs a lock and a hand-off for every
// handler.
inline boost::asio::any_io_executor ConnectionExecutor(boost::asio::io_context& io, unsigned ioThreads) {
    if (ioThreads == 1) return io.get_executor();
    return boost::asio::make_strand(io);
}

#ifdef _WIN32
// Windows: a backlog beyond a few connections buys nothing there.
inline constexpr int kListenBacklog = 15;
#else
// POSIX: the system's largest backlog: a burst past a short one leaves clients that believe
// they are connected unserved.
inline constexpr int kListenBacklog = boost::asio::socket_base::max_listen_connections;
#endif

}  // namespace orv
