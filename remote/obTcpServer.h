// The TCP listener for remote-control clients and the line protocol it serves.
#pragma once

#include "app/EqDoor.h"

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
// what it does before the state reply, and where it may run.
struct TCommandRow {
    std::int32_t code;
    int argumentCount;
    void (*handler)(IEqualizer& eq, const TRemoteCommand& command);
    IEqDoor::TPlace place;
};
// The row of a command code; null for a number that is no command.
const TCommandRow* FindCommand(std::int32_t code);

// Parses one line (without its LF, the CR before it already dropped; bytes 0x80–0xFF
// stand for U+FFFD). nullopt: the line cannot be carried out (error reply, then close).
std::optional<TRemoteCommand> ParseCommandLine(std::string_view line);

inline constexpr std::string_view kGreeting = "200 Welcome\r\n";
inline constexpr std::string_view kErrorReply = "500-Unknown internal Festrik Error\r\n.\r\n";
inline constexpr std::size_t kMaxLineLength = 16384;  // bytes before the LF, CR included
// A connection beyond this is closed at once, so that the others keep their descriptors.
inline constexpr std::size_t kMaxConnections = 4096;

// Routines: run inside the door, through the main window's sliders.
void SetBand(IEqualizer& eq, std::int32_t band, std::int32_t level);
void LowerBand(IEqualizer& eq, std::int32_t band);
void RaiseBand(IEqualizer& eq, std::int32_t band);
// Refreshes the sliders and returns the twelve-line state reply.
std::string SendEqState(IEqualizer& eq);
// Carries out a parsed command; returns the reply bytes (empty for an ignored code).
// Raised failures pass to the caller, which answers with the error reply.
std::string ExecuteCommand(IEqualizer& eq, const TRemoteCommand& command);

// ---- Listener ----

class TNetworkServer;      // Asio-based, one per TTCPServer
class TConnectionContext;  // one accepted connection, as the handlers see it

class TTCPServer {
public:
    // Does not listen yet: Active false, Port 0.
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

    // The ports actually bound (IPv4 first, then IPv6 when present); for Port 0.
    std::vector<std::uint16_t> BoundPorts() const;

    // Connections open at this moment (greeted or not yet closed).
    std::size_t ConnectionCount() const;

    // The network's io context while listening (the web remote serves on it too).
    boost::asio::io_context* Context() const;

private:
    // The network server's connect and per-line handlers; they run on its io thread and
    // hand every command to the door.
    void ServerConnect(const std::shared_ptr<TConnectionContext>& AContext);
    void ServerExecute(const std::shared_ptr<TConnectionContext>& AContext, std::string line);

    IEqDoor& fDoor;
    bool fActive = false;
    std::uint16_t fPort = 0;
    std::unique_ptr<TNetworkServer> fServer;
};

}  // namespace orv
