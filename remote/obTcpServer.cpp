#include "remote/obTcpServer.h"

#include "platform/EqBands.h"
#include "remote/NetworkServer.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <utility>

namespace orv {

// ---- Number rule and command lines ----

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Takes the next token: the text before the first space, or the whole rest.
std::string_view NextToken(std::string_view& rest) {
    const std::size_t space = rest.find(' ');
    if (space == std::string_view::npos) {
        std::string_view token = rest;
        rest = {};
        return token;
    }
    std::string_view token = rest.substr(0, space);
    rest.remove_prefix(space + 1);
    return token;
}

}  // namespace

std::optional<std::int32_t> ParseProtocolNumber(std::string_view token) {
    bool negative = false;
    if (!token.empty() && (token[0] == '+' || token[0] == '-')) {
        negative = token[0] == '-';
        token.remove_prefix(1);
    }
    bool hex = false;
    if (!token.empty() && (token[0] == '$' || token[0] == 'x' || token[0] == 'X')) {
        hex = true;
        token.remove_prefix(1);
    } else if (token.size() >= 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X')) {
        hex = true;
        token.remove_prefix(2);
    }
    if (token.empty()) return std::nullopt;  // empty, a lone sign, a lone prefix

    if (hex) {
        std::uint32_t value = 0;
        for (char c : token) {
            const int digit = HexDigit(c);
            if (digit < 0) return std::nullopt;
            if (value > 0x0FFFFFFFu) return std::nullopt;  // would not fit 32 bits
            value = (value << 4) | static_cast<std::uint32_t>(digit);
        }
        // The 32 bits are read as signed, then negated (wrapping, as $80000000 stays put).
        if (negative) value = 0u - value;
        return static_cast<std::int32_t>(value);
    }

    // Decimal: the magnitude may reach 2^31 only with a "-" sign.
    const std::int64_t limit = negative ? 2147483648LL : 2147483647LL;
    std::int64_t value = 0;
    for (char c : token) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > limit) return std::nullopt;
    }
    return static_cast<std::int32_t>(negative ? -value : value);
}

// ---- The command table ----

namespace {

TEqCommand QueryLine(const TRemoteCommand&) { return TEqCommand::Query(); }
TEqCommand ResetLine(const TRemoteCommand&) { return TEqCommand::Reset(); }
TEqCommand SetLine(const TRemoteCommand& c) { return SetBand(c.band, c.level); }
TEqCommand LowerLine(const TRemoteCommand& c) { return LowerBand(c.band); }
TEqCommand RaiseLine(const TRemoteCommand& c) { return RaiseBand(c.band); }

constexpr TProtocolRow kCommandTable[] = {
    {1, 0, &QueryLine},
    {2, 0, &ResetLine},
    {3, 2, &SetLine},
    {4, 1, &LowerLine},
    {5, 1, &RaiseLine},
};

// The band of a band frequency code, or kNoBand when the code names no band.
std::size_t BandIndex(std::int32_t band) {
    const auto it = std::find(kBandHz.begin(), kBandHz.end(), band);
    return it == kBandHz.end() ? kNoBand : static_cast<std::size_t>(it - kBandHz.begin());
}

}  // namespace

const TProtocolRow* FindCommand(std::int32_t code) {
    for (const TProtocolRow& row : kCommandTable) {
        if (row.code == code) return &row;
    }
    return nullptr;
}

std::optional<TRemoteCommand> ParseCommandLine(std::string_view line) {
    std::string_view rest = line;
    const auto code = ParseProtocolNumber(NextToken(rest));
    if (!code) return std::nullopt;
    const TProtocolRow* row = FindCommand(*code);
    if (!row) return TRemoteCommand{};  // no command: ignored, nothing further examined

    TRemoteCommand command;
    command.code = row->code;
    // Every argument is converted before anything runs: a bad level changes no band.
    std::int32_t* const arguments[] = {&command.band, &command.level};
    for (int i = 0; i < row->argumentCount; ++i) {
        const auto value = ParseProtocolNumber(NextToken(rest));
        if (!value) return std::nullopt;
        *arguments[i] = *value;
    }
    return command;
}

// ---- Commands and replies ----

TEqCommand SetBand(std::int32_t band, std::int32_t level) { return TEqCommand::SetBand(BandIndex(band), level); }
TEqCommand LowerBand(std::int32_t band) { return TEqCommand::StepBand(BandIndex(band), -1); }
TEqCommand RaiseBand(std::int32_t band) { return TEqCommand::StepBand(BandIndex(band), +1); }

std::optional<TEqCommand> ToEqCommand(const TRemoteCommand& line) {
    const TProtocolRow* row = FindCommand(line.code);
    if (!row) return std::nullopt;
    return row->command(line);
}

std::string SendEqState(const TLevels& levels) {
    // Made in a buffer on the stack, then one string of the exact size.
    char buffer[3 + kBandCount * (11 + 2) + 3];
    char* out = buffer;
    const auto put = [&out](std::string_view text) { out = std::copy(text.begin(), text.end(), out); };
    put("1\r\n");
    for (const int level : levels) {
        out = std::to_chars(out, buffer + sizeof(buffer), level).ptr;
        put("\r\n");
    }
    put(".\r\n");
    return std::string(buffer, out);
}

// ---- TTCPServer ----

TTCPServer::TTCPServer(IEqDoor& door) : TTCPServer(door, nullptr) {}

TTCPServer::TTCPServer(IEqDoor& door, boost::asio::io_context& io) : TTCPServer(door, &io) {}

TTCPServer::TTCPServer(IEqDoor& door, boost::asio::io_context* io) : fDoor(door) {
    TNetworkHandlers handlers;
    handlers.onConnect = [this](const std::shared_ptr<TConnectionContext>& context) {
        ServerConnect(context);
    };
    handlers.onLine = [this](const std::shared_ptr<TConnectionContext>& context, std::string line) {
        ServerExecute(context, std::move(line));
    };
    TNetworkLimits limits;
    limits.maxLineLength = kMaxLineLength;
    limits.maxConnections = kMaxConnections;
    limits.errorReply = std::string(kErrorReply);
    fServer = io ? std::make_unique<TNetworkServer>(std::move(handlers), std::move(limits), *io)
                 : std::make_unique<TNetworkServer>(std::move(handlers), std::move(limits));
}

TTCPServer::~TTCPServer() { fServer->Stop(); }

void TTCPServer::SetActive(bool value) {
    if (value == fActive) return;
    fActive = value;
    if (value) {
        fServer->Start(fPort);
    } else {
        fServer->Stop();  // also forgets the endpoints: the next activation binds Port anew
    }
}

std::vector<std::uint16_t> TTCPServer::BoundPorts() const { return fServer->BoundPorts(); }

std::size_t TTCPServer::ConnectionCount() const { return fServer->ConnectionCount(); }

void TTCPServer::ServerConnect(const std::shared_ptr<TConnectionContext>& AContext) {
    AContext->Reply(std::string(kGreeting));
}

void TTCPServer::ServerExecute(const std::shared_ptr<TConnectionContext>& AContext, std::string line) {
    const auto parsed = ParseCommandLine(line);
    if (!parsed) return AContext->Fail();
    const auto command = ToEqCommand(*parsed);
    // An ignored code touches nothing: no hand-off, no output, next line.
    if (!command) return AContext->Reply({});

    // The whole command, first refresh to reply, runs inside the door; this connection
    // reads nothing more until it is done.
    RunCommand(fDoor, nullptr, *command, [AContext](TCommandAnswer&& answer) {
        switch (answer.status) {
        case TCommandAnswer::TStatus::Done:
            return AContext->Reply(SendEqState(answer.levels));
        case TCommandAnswer::TStatus::Closed:
            return AContext->Drop();  // shutting down: no further line
        default:
            return AContext->Fail();  // answered with the error reply
        }
    });
}

}  // namespace orv
