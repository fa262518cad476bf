#include "platform/Listeners.h"

#include "platform/Errors.h"

#include <boost/asio/ip/v6_only.hpp>

namespace orv {

namespace {

using tcp = boost::asio::ip::tcp;

#ifdef _WIN32
// Windows: SO_REUSEADDR would let a second listener take over the port, so it stays off.
constexpr bool kReuseAddress = false;
#else
// POSIX: SO_REUSEADDR only lets a restart bind past the closed connections still in
// TIME_WAIT; a port another socket listens on is still refused.
constexpr bool kReuseAddress = true;
#endif

[[noreturn]] void RaiseSocketError(const boost::system::error_code& ec) { throw NetworkError(ec.message()); }

}  // namespace

bool BindListener(tcp::acceptor& acceptor, const tcp& family, std::uint16_t port,
                  const std::function<std::string(const std::string& reason)>& bindFailed,
                  bool loopbackOnly) {
    boost::system::error_code ec;
    acceptor.open(family, ec);
    if (ec) {
        if (family == tcp::v6() && (ec == boost::asio::error::address_family_not_supported ||
                                    ec == boost::asio::error::no_protocol_option)) {
            return false;
        }
        RaiseSocketError(ec);
    }
    // IPv4 has a socket of its own: the IPv6 one must not take it too.
    if (family == tcp::v6()) {
        acceptor.set_option(boost::asio::ip::v6_only(true), ec);
        if (ec) RaiseSocketError(ec);
    }
    // Set explicitly either way (the acceptor's convenience constructor would turn it on):
    // a port held by another listener must be refused rather than shared.
    acceptor.set_option(boost::asio::socket_base::reuse_address(kReuseAddress), ec);
    if (ec) RaiseSocketError(ec);
    namespace ip = boost::asio::ip;
    const auto any = family == tcp::v4() ? ip::address(loopbackOnly ? ip::address_v4::loopback() : ip::address_v4::any())
                                          : ip::address(loopbackOnly ? ip::address_v6::loopback() : ip::address_v6::any());
    acceptor.bind(tcp::endpoint(any, port), ec);
    if (ec && loopbackOnly && family == tcp::v6() && ec == boost::system::errc::address_not_available) {
        acceptor.close(ec);
        return false;  // IPv6 without a loopback address: IPv4's serves alone
    }
    if (ec) throw NetworkError(bindFailed(ec.message()));
    return true;
}

void StartListening(tcp::acceptor& acceptor, int backlog) {
    boost::system::error_code ec;
    acceptor.listen(backlog, ec);
    if (ec) RaiseSocketError(ec);
}

}  // namespace orv
