#include "remote/obTcpServer.h"

#include "app/unMain.h"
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

std::optional<TRemoteCommand> ParseCommandLine(std::string_view line) {
    std::string_view rest = line;
    const auto code = ParseProtocolNumber(NextToken(rest));
    if (!code) return std::nullopt;

    TRemoteCommand command;
    switch (*code) {
        case 1: command.kind = TRemoteCommand::Kind::Query; break;
        case 2: command.kind = TRemoteCommand::Kind::Reset; break;
        case 3: command.kind = TRemoteCommand::Kind::Set; break;
        case 4: command.kind = TRemoteCommand::Kind::Lower; break;
        case 5: command.kind = TRemoteCommand::Kind::Raise; break;
        default: return command;  // no command: ignored, nothing further examined
    }
    if (*code >= 3) {
        const auto band = ParseProtocolNumber(NextToken(rest));
        if (!band) return std::nullopt;
        command.band = *band;
    }
    if (*code == 3) {
        // Converted before any slider is touched: a bad level changes no band.
        const auto level = ParseProtocolNumber(NextToken(rest));
        if (!level) return std::nullopt;
        command.level = *level;
    }
    return command;
}

// ---- Routines (main thread) ----

void SetBand(TfrmMain& frm, std::int32_t band, std::int32_t level) {
    frm.UpdateEQ();
    const int index = BandIndex(band);
    if (index < 0) return;
    // Limited before negating: -level would overflow for the lowest 32-bit level, and the
    // slider would clamp the same way anyway.
    frm.Slider(static_cast<std::size_t>(index)).SetPosition(-std::clamp(level, -5, 5));
}

void LowerBand(TfrmMain& frm, std::int32_t band) {
    frm.UpdateEQ();
    const int index = BandIndex(band);
    if (index < 0) return;
    TTrackBar& slider = frm.Slider(static_cast<std::size_t>(index));
    slider.SetPosition(slider.Position() + 1);
}

void RaiseBand(TfrmMain& frm, std::int32_t band) {
    frm.UpdateEQ();
    const int index = BandIndex(band);
    if (index < 0) return;
    TTrackBar& slider = frm.Slider(static_cast<std::size_t>(index));
    slider.SetPosition(slider.Position() - 1);
}

std::string SendEqState(TfrmMain& frm) {
    frm.UpdateEQ();
    std::string reply = "1\r\n";
    for (std::size_t band = 0; band < kBandCount; ++band) {
        reply += std::to_string(-frm.Slider(band).Position());
        reply += "\r\n";
    }
    reply += ".\r\n";
    // Pump only inside a hand-off: the queue then defers any other remote command that the
    // pump would otherwise start inside this one.
    MainThreadQueue& queue = frm.Services().mainThread;
    if (queue.IsBusy()) frm.Services().pump.ProcessMessages();
    return reply;
}

std::string ExecuteCommand(TfrmMain& frm, const TRemoteCommand& command) {
    switch (command.kind) {
        case TRemoteCommand::Kind::Ignore: return {};
        case TRemoteCommand::Kind::Query: break;
        case TRemoteCommand::Kind::Reset: frm.ResetEQ(); break;
        case TRemoteCommand::Kind::Set: SetBand(frm, command.band, command.level); break;
        case TRemoteCommand::Kind::Lower: LowerBand(frm, command.band); break;
        case TRemoteCommand::Kind::Raise: RaiseBand(frm, command.band); break;
    }
    return SendEqState(frm);
}

// ---- TTCPServer ----

TTCPServer::TTCPServer(TfrmMain& frm) : fFrm(frm) {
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

void TTCPServer::ServerConnect(const std::shared_ptr<TConnectionContext>& AContext) {
    AContext->Reply(std::string(kGreeting));
}

void TTCPServer::ServerExecute(const std::shared_ptr<TConnectionContext>& AContext, std::string line) {
    const auto command = ParseCommandLine(line);
    if (!command) return AContext->Fail();
    // An ignored code touches nothing: no hand-off, no output, next line.
    if (command->kind == TRemoteCommand::Kind::Ignore) return AContext->Reply({});

    // The whole command, first refresh to reply, runs on the main thread; this connection
    // reads nothing more until it is done.
    struct TOutcome {
        std::string reply;
        bool ok = false;
    };
    auto outcome = std::make_shared<TOutcome>();
    TfrmMain* frm = &fFrm;
    auto task = [frm, cmd = *command, outcome] {
        try {
            outcome->reply = ExecuteCommand(*frm, cmd);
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
    MainThreadQueue& mainThread = fFrm.Services().mainThread;
    // A state query clicks nothing in the normal case and is over in microseconds: where the
    // platform allows it, run it right here when nothing else is running, instead of paying
    // for two thread hand-overs. Commands that drive bands always go to the main thread, so
    // an io thread never sits through a drive's pauses.
    if (command->kind == TRemoteCommand::Kind::Query && mainThread.TryRunHere(task)) {
        return done(true);
    }
    if (!mainThread.Submit(std::move(task), std::move(done))) AContext->Drop();
}

}  // namespace orv
