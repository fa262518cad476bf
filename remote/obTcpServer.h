// The TCP listener for remote-control clients and the line protocol it serves.
#pragma once

#include "app/EqCommand.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace boost::asio {
class io_context;
}

namespace orv {

// ---- Protocol (pure parts, no sockets) ----

// The number rule of the protocol: sign; decimal in signed 32-bit range; "$", "x", "X",
// "0x", "0X" hexadecimal fitting 32 bits read as signed, then negated by "-".
std::optional<std::int32_t> ParseProtocolNumber(std::string_view token);

// A parsed command line: the command's code (0 for a number that is no command, which is
// ignored) and its arguments.
struct TRemoteCommand {
    std::int32_t code = 0;
    std::int32_t band = 0;
    std::int32_t level = 0;
    bool operator==(const TRemoteCommand&) const = default;
};

// One row per protocol command: its code, how many numbers follow it (band, then level),
// and the command of the app's vocabulary it stands for. Argument counts are checked once,
// for every row, by ParseCommandLine.
struct TProtocolRow {
    std::int32_t code;
    int argumentCount;
    TEqCommand (*command)(const TRemoteCommand& line);
};
// The row of a command code; null for a number that is no command.
const TProtocolRow* FindCommand(std::int32_t code);

// Parses one line (without its LF, the CR before it already dropped; bytes 0x80–0xFF
// stand for U+FFFD). nullopt: the line cannot be carried out (error reply, then close).
std::optional<TRemoteCommand> ParseCommandLine(std::string_view line);

inline constexpr std::string_view kGreeting = "200 Welcome\r\n";
inline constexpr std::string_view kErrorReply = "500-Unknown internal Festrik Error\r\n.\r\n";
inline constexpr std::size_t kMaxLineLength = 16384;  // bytes before the LF, CR included
// A connection beyond this is closed at once, so that the others keep their descriptors.
inline constexpr std::size_t kMaxConnections = 4096;

// The protocol's commands as the app's: a band frequency code that names no band moves
// nothing (the command then only refreshes and answers the state).
TEqCommand SetBand(std::int32_t band, std::int32_t level);
TEqCommand LowerBand(std::int32_t band);
TEqCommand RaiseBand(std::int32_t band);
// The command a parsed line stands for; nullopt for an ignored code.
std::optional<TEqCommand> ToEqCommand(const TRemoteCommand& line);
// The twelve-line state reply for the levels a command read back.
std::string SendEqState(const TLevels& levels);

// ---- Listener ----

class TNetworkServer;      // Asio-based, one per TTCPServer
class TConnectionContext;  // one accepted connection, as the handlers see it

class TTCPServer {
public:
    // Does not listen yet: Active false, Port 0. Serves on `io`'s threads, which its owner
    // runs (and stops after this server has stopped).
    TTCPServer(IEqDoor& door, boost::asio::io_context& io);
    // The same on an io context and thread of its own (tests that run a listener alone).
    explicit TTCPServer(IEqDoor& door);
    ~TTCPServer();  // stops listening and closes every connection

    TTCPServer(const TTCPServer&) = delete;
    TTCPServer& operator=(const TTCPServer&) = delete;

    bool Active() const { return fActive; }
    // true: listen on Port (raises NetworkError, e.g. kBindFailedMessage, and listens on
    // nothing when an endpoint cannot be bound); false: stop listening and close every
    // client connection; the present value again: nothing.
    void SetActive(bool value);

    std::uint16_t Port() const { return fPort; }
    void SetPort(std::uint16_t value) { fPort = value; }
    // [Setup] LineAccess=loopback: the next activation listens for this machine alone.
    void SetLoopbackOnly(bool value) { fLoopbackOnly = value; }

    // The ports actually bound (IPv4 first, then IPv6 when present); for Port 0.
    std::vector<std::uint16_t> BoundPorts() const;

    // Connections open at this moment (greeted or not yet closed).
    std::size_t ConnectionCount() const;

private:
    TTCPServer(IEqDoor& door, boost::asio::io_context* io);
    // The network server's connect and per-line handlers; they run on its io thread and
    // hand every command to the door.
    void ServerConnect(const std::shared_ptr<TConnectionContext>& AContext);
    void ServerExecute(const std::shared_ptr<TConnectionContext>& AContext, std::string line);

    IEqDoor& fDoor;
    bool fActive = false;
    std::uint16_t fPort = 0;
    bool fLoopbackOnly = false;
    std::unique_ptr<TNetworkServer> fServer;
};

}  // namespace orv
