#include "remote/obTcpServer.h"

#include "bridge/obAsusEQ.h"
#include "remote/NetworkServer.h"

#include <algorithm>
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

// The slider of a band frequency code, or -1 when the code names no band.
int BandIndex(std::int32_t band) {
    const auto it = std::find(kBandFrequencies.begin(), kBandFrequencies.end(), band);
    return it == kBandFrequencies.end() ? -1 : static_cast<int>(it - kBandFrequencies.begin());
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

void QueryCommand(IEqualizer&, const TRemoteCommand&) {}
void ResetCommand(IEqualizer& eq, const TRemoteCommand&) { eq.Reset(); }
void SetCommand(IEqualizer& eq, const TRemoteCommand& c) { SetBand(eq, c.band, c.level); }
void LowerCommand(IEqualizer& eq, const TRemoteCommand& c) { LowerBand(eq, c.band); }
void RaiseCommand(IEqualizer& eq, const TRemoteCommand& c) { RaiseBand(eq, c.band); }

using TPlace = IEqDoor::TPlace;
// A state query clicks nothing in the normal case and is over in microseconds, so it may
// run where it is read; everything that moves a slider goes to the main thread.
constexpr TCommandRow kCommandTable[] = {
    {1, 0, &QueryCommand, TPlace::AnyThread},
    {2, 0, &ResetCommand, TPlace::MainThread},
    {3, 2, &SetCommand, TPlace::MainThread},
    {4, 1, &LowerCommand, TPlace::MainThread},
    {5, 1, &RaiseCommand, TPlace::MainThread},
};

}  // namespace

const TCommandRow* FindCommand(std::int32_t code) {
    for (const TCommandRow& row : kCommandTable) {
        if (row.code == code) return &row;
    }
    return nullptr;
}

std::optional<TRemoteCommand> ParseCommandLine(std::string_view line) {
    std::string_view rest = line;
    const auto code = ParseProtocolNumber(NextToken(rest));
    if (!code) return std::nullopt;
    const TCommandRow* row = FindCommand(*code);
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

// ---- Routines (inside the door) ----

void SetBand(IEqualizer& eq, std::int32_t band, std::int32_t level) {
    eq.Refresh();
    const int index = BandIndex(band);
    if (index >= 0) eq.SetLevel(static_cast<std::size_t>(index), level);
}

void LowerBand(IEqualizer& eq, std::int32_t band) {
    eq.Refresh();
    const int index = BandIndex(band);
    if (index >= 0) eq.Step(static_cast<std::size_t>(index), -1);
}

void RaiseBand(IEqualizer& eq, std::int32_t band) {
    eq.Refresh();
    const int index = BandIndex(band);
    if (index >= 0) eq.Step(static_cast<std::size_t>(index), +1);
}

std::string SendEqState(IEqualizer& eq) {
    eq.Refresh();
    std::string reply = "1\r\n";
    for (std::size_t band = 0; band < kBandCount; ++band) {
        reply += std::to_string(eq.Level(band));
        reply += "\r\n";
    }
    reply += ".\r\n";
    eq.PumpMessages();
    return reply;
}

std::string ExecuteCommand(IEqualizer& eq, const TRemoteCommand& command) {
    const TCommandRow* row = FindCommand(command.code);
    if (!row) return {};
    row->handler(eq, command);
    return SendEqState(eq);
}

// ---- TTCPServer ----

TTCPServer::TTCPServer(IEqDoor& door) : fDoor(door) {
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
    fServer = std::make_unique<TNetworkServer>(std::move(handlers), std::move(limits));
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

boost::asio::io_context* TTCPServer::Context() const { return fServer->Context(); }

void TTCPServer::ServerConnect(const std::shared_ptr<TConnectionContext>& AContext) {
    AContext->Reply(std::string(kGreeting));
}

void TTCPServer::ServerExecute(const std::shared_ptr<TConnectionContext>& AContext, std::string line) {
    const auto command = ParseCommandLine(line);
    if (!command) return AContext->Fail();
    const TCommandRow* row = FindCommand(command->code);
    // An ignored code touches nothing: no hand-off, no output, next line.
    if (!row) return AContext->Reply({});

    // The whole command, first refresh to reply, runs inside the door; this connection
    // reads nothing more until it is done.
    struct TOutcome {
        std::string reply;
        bool ok = false;
    };
    auto outcome = std::make_shared<TOutcome>();
    auto task = [cmd = *command, outcome](IEqualizer& eq) {
        try {
            outcome->reply = ExecuteCommand(eq, cmd);
            outcome->ok = true;
        } catch (...) {
            outcome->ok = false;  // answered with the error reply
        }
    };
    auto done = [AContext, outcome](bool ran) {
        if (!ran) return AContext->Drop();  // shutting down: no further line
        if (!outcome->ok) return AContext->Fail();
        AContext->Reply(std::move(outcome->reply));
    };
    if (!fDoor.Execute(std::move(task), std::move(done), row->place)) AContext->Drop();
}

}  // namespace orv
