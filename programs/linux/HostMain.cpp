// The Linux host, headless: the program on its embedded simulated card, or on a real
// equalizer filter in the user's PipeWire (--equalizer pipewire, or Equalizer=pipewire).
// ORVATONE_SIM configures the simulated card, APPDATA places the settings folder.
#include "app/FilterEqualizer.h"
#include "app/MqttSettings.h"
#include "app/unMain.h"
#include "app/unMyTools.h"
#include "platform/posix/HostLoop.h"
#include "platform/posix/PosixRunTime.h"
#include "programs/linux/HeadlessHost.h"
#include "programs/linux/LinuxBackends.h"
#include "remote/obTcpServer.h"
#include "web/Info.h"
#include "web/WebServer.h"

#include "OrvatoneVersion.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <vector>

#include <unistd.h>

#ifndef ORV_BUILD_INFO
#define ORV_BUILD_INFO "unknown build"
#endif

namespace {

// The usage line under the name it was started by: OrvatoneServer from a build,
// orvatone-server from the Debian package (whose man page is made from --help).
std::string UsageLine(const char* argv0) {
    const std::string_view path = argv0 && *argv0 ? argv0 : "OrvatoneServer";
    const std::string_view name = path.substr(path.find_last_of('/') + 1);
    return "Usage: " + std::string(name) + " [--equalizer " + orv::EqBackendNames(orv::LinuxEqBackends(), "|") +
           "] | --help | --version\n";
}

// The settings file as start-up will resolve it with the present environment.
std::string SettingsPath(orv::IRunTime& runTime) { return orv::ToUtf8(orv::SettingsFilePath(runTime)); }

// Port and WebPort as start-up would read them from the file now, with what is odd about them.
std::string ResolvedSettings(orv::IRunTime& runTime, const std::string& path) {
    using namespace orv;
    auto ini = runTime.OpenIniFile(FromUtf8(path));
    const auto port = ReadPortSetting(kPortKey, ini->ReadString(kSettingsSection, kPortKey, u""), kDefaultPort);
    const auto webPort =
        ReadPortSetting(kWebPortKey, ini->ReadString(kSettingsSection, kWebPortKey, u""), kDefaultWebPort);
    std::string text = "  [Setup]\n";
    text += "  Port=" + std::to_string(port.port) + "      line protocol port (default " +
            std::to_string(kDefaultPort) + ")\n";
    text += "  WebPort=" + std::to_string(webPort.port) + "   web remote port, 0 = off (default " +
            std::to_string(kDefaultWebPort) + ")\n";
    for (const auto* read : {&port, &webPort}) {
        if (!read->warning.empty()) text += "  warning: " + read->warning + "\n";
    }
    text += "  WebHosts=" + ToUtf8(ini->ReadString(kSettingsSection, kWebHostsKey, u"")) +
            "   more names the web remote answers to, * = any\n";
    const std::string equalizer = ToUtf8(ini->ReadString(kSettingsSection, kEqualizerKey, FromUtf8(kDefaultLinuxBackend)));
    text += "  Equalizer=" + equalizer + "   " + EqBackendNames(LinuxEqBackends(), " or ") +
            "; --equalizer overrides it\n";
    const TFilterSetup setup = ReadFilterSetup(*ini);
    std::ostringstream db;
    db << setup.dbPerLevel.dbPerLevel;
    text += "  DbPerLevel=" + db.str() + "   dB per level with pipewire, 0.5 to 4 (default 2: -5 ... 5 is +-10 dB)\n";
    if (!setup.dbPerLevel.warning.empty()) text += "  warning: " + setup.dbPerLevel.warning + "\n";
    text += std::string("  MakeDefault=") + (setup.makeDefault ? "1" : "0") +
            "   with pipewire: the equalizer is and stays the default output, playing to the one picked (1), or not (0)\n";
    text += "  Output=" + setup.output + "   with pipewire: node.name of the output it plays to (empty: the one picked last)\n";
    const bool boost = StrToIntDef(ini->ReadString(kSettingsSection, kCorrectionBoostKey, u"0"), 0) != 0;
    text += std::string("  CorrectionBoost=") + (boost ? "1" : "0") +
            "   with pipewire: a headphone correction keeps its file's preamp, boosts and all (1), or gets exactly the headroom it needs (0)\n";
    std::vector<std::string> mqttWarnings;
    const TMqttSettings mqtt = ReadMqttSettings(*ini, path.substr(0, path.find_last_of('/')), '/', mqttWarnings);
    text += "  [MQTT]   Home Assistant through MQTT discovery (docs/home-assistant.md)\n";
    text += std::string("  Enabled=") + (mqtt.enabled ? "1" : "0") + "   1 = connect to the broker (default 0)\n";
    text += "  Host=" + mqtt.host + "  Port=" + std::to_string(mqtt.port) + "  User=" + mqtt.user +
            "  TLS=" + (mqtt.tls ? "1" : "0") + "  KeepAlive=" + std::to_string(mqtt.keepAlive) + "\n";
    std::error_code ec;
    text += "  PasswordFile=" + mqtt.passwordFile +
            (std::filesystem::exists(mqtt.passwordFile, ec) ? "" : "  (not there: no password)") +
            "   readable by the user only\n";
    for (const std::string& warning : mqttWarnings) text += "  warning: " + warning + "\n";
    return text;
}

void PrintVersion() {
    std::cout << "OrvatoneServer " ORV_VERSION " (Linux host on a simulated Asus Xonar card or PipeWire; "
                 ORV_BUILD_INFO ")\n";
}

// One line per backend of the table, the default first as the table has it.
std::string BackendsHelp() {
    std::string text;
    for (const orv::TEqBackend& row : orv::LinuxEqBackends()) {
        std::string name = "  --equalizer " + std::string(row.name);
        name.resize(std::max<std::size_t>(name.size() + 1, 29), ' ');
        text += name + std::string(row.about) + (row.name == orv::kDefaultLinuxBackend ? " (default)" : "") + "\n";
    }
    return text + "                             (overrides Equalizer= in the settings)\n";
}

void PrintHelp(const std::string& usage) {
    orv::TPosixRunTime runTime;
    const std::string path = SettingsPath(runTime);
    std::error_code ec;
    const bool exists = std::filesystem::exists(path, ec);
    std::cout << usage << "\n";
    std::cout <<
        "Serves the Orvatone line protocol (TCP) for reading and setting a ten-band\n"
        "equalizer: a simulated Asus Xonar card built into the program, or a real\n"
        "equalizer filter in the user's PipeWire that all sound passes through.\n"
        "Headless: messages go to stderr. SIGINT or SIGTERM stops it (status 0). When it\n"
        "cannot serve (no equalizer found after the retries, no PipeWire, or the port\n"
        "cannot be bound) it exits with status 1, so that a service manager can restart it.\n"
        "\n"
        << BackendsHelp() <<
        "  --help      this text\n"
        "  --version   version and build\n"
        "\n"
        "Settings file, as resolved now:\n"
        "  " << path << (exists ? "" : "  (not there: the defaults)") << "\n"
        "  folder: $APPDATA when set, else $XDG_CONFIG_HOME when absolute, else ~/.config\n"
        << ResolvedSettings(runTime, path) <<
        "\n"
        "Environment:\n"
        "  APPDATA, XDG_CONFIG_HOME   place the settings folder (above)\n"
        "  ORVATONE_SIM               the simulated card: key=value pairs separated by ';'\n"
        "    model=D2X|D2|STX|none          Audio Center(s) shown, several joined by '+'\n"
        "    gains=g1,...,g10               initial gains, 30 Hz ... 16 kHz (default 0)\n"
        "    eqgain=<hex bytes>|missing     raw \"eqGain\" bytes instead of gains\n"
        "    eqgain_type=binary|none|sz|expand_sz|dword|multi_sz|qword|<number>\n"
        "    step=N, min=N, max=N           gain per click (4), range (-20 ... 20)\n"
        "    devices=name[:driver|:!locked|:!dword],...   device subkeys\n"
        "    card=name                      subkey holding Settings\\eqGain\n"
        "    settings=0|1, class_key=0|1    whether those registry keys exist\n"
        "    missing_step=N                 walk step N (1-19) has no window\n"
        "    appear_after=N                 the panel appears from attempt N+1 on\n"
        "  e.g. ORVATONE_SIM='model=D2;gains=8,-4,0,20,-20,4,0,0,12,-8'\n";
}

int RunHost(std::string equalizer) {
    using namespace orv;

    // First, before any thread exists: stop signals go to the loop, not to the default
    // handler; a write to a client that has gone must not kill the process.
    THostLoop loop;
    std::signal(SIGPIPE, SIG_IGN);
    // One descriptor per client: take every descriptor the system allows us.
    RaiseDescriptorLimit();

    TSimCardConfig config;
    if (const char* text = std::getenv("ORVATONE_SIM")) {
        try {
            config = ParseSimCardConfig(text);
        } catch (const std::exception& e) {
            std::cerr << "ORVATONE_SIM: " << e.what() << std::endl;
            return 2;
        }
    }

    TPosixRunTime runTime;
    const std::string settingsPath = SettingsPath(runTime);
    if (equalizer.empty()) {
        equalizer = ToUtf8(runTime.OpenIniFile(FromUtf8(settingsPath))
                               ->ReadString(kSettingsSection, kEqualizerKey, FromUtf8(kDefaultLinuxBackend)));
    }
    const TEqBackend* backend = FindEqBackend(LinuxEqBackends(), equalizer);
    if (!backend) {
        std::cerr << "OrvatoneServer: Equalizer=" << equalizer << " in " << settingsPath << " is neither "
                  << EqBackendNames(LinuxEqBackends(), " nor ") << std::endl;
        return 2;
    }
    // Where the backend can tell (PipeWire), what plays through the equalizer and to where:
    // the rules' source, and the output the equalizer follows.
    std::unique_ptr<IPlaybackSource> playback;
    std::atomic<TAutoPresets*> rules{nullptr};  // the rules that follow it, once serving
    std::atomic<TCorrections*> corrections{nullptr};  // likewise the output's correction
    if (backend->playback) {
        playback = backend->playback(
            {.runTime = runTime,
             .settingsPath = FromUtf8(settingsPath),
             .message = [](const std::string& text) { std::cerr << text + "\n" << std::flush; },
             .changed = [&rules, &corrections, &playback] {
                 if (TAutoPresets* autoPresets = rules.load()) autoPresets->Poll(playback->Playback());
                 if (TCorrections* kept = corrections.load()) kept->OutputChanged(playback->Playback().output);
             }});
    }
    THeadlessHost host({.card = std::move(config),
                        .sleeper = TSimSleeper::TMode::Real,
                        .runTime = runTime,
                        .messages = std::cerr,
                        .loop = {.wake = [&loop] { loop.Wake(); },
                                 .quit = [&loop] { loop.Quit(); },
                                 .pause = [&loop](std::uint32_t ms) { loop.Pause(std::chrono::milliseconds(ms)); }},
                        .backend = *backend});
    if (playback) host.Servers().SetPlaybackOutput([&playback] { return playback->Playback().output; });
    const bool started = host.Start();
    for (const auto& warning : host.Main().SettingsWarnings) std::cerr << "Warning: " << warning << std::endl;
    if (!started) {
        // Headless, a host that cannot serve has nothing to do: a failure status lets a
        // service manager restart it. (The Windows program stays in the tray instead.)
        std::cerr << "OrvatoneServer: not serving, exiting" << std::endl;
        host.Stop();
        return 1;
    }
    std::cerr << "Listening on port " << host.Servers().Listener()->BoundPorts().front() << std::endl;
    // After the filter's sink exists: the watch keeps it the default and says where it plays.
    if (playback) {
        if (TAutoPresets* autoPresets = host.Servers().AutoPresets()) {
            autoPresets->SetSource(TAutoPresets::TSource::Playback);
            rules = autoPresets;
        }
        if (TCorrections* kept = host.Servers().Corrections()) {
            kept->OutputChanged(playback->Playback().output);
            corrections = kept;
        }
        if (const std::string error = playback->Start(); !error.empty()) {
            std::cerr << "Warning: what plays and to where cannot be followed: " << error << std::endl;
        }
    }
    // Announced in the network while serving; the servers' stop withdraws it first. Before
    // the addresses: NAME.local is one of them only when the daemon answers for it.
    host.Servers().Announce(std::cerr);
    if (host.Servers().WebServer()) {
        const auto webPorts = host.Servers().WebServer()->BoundPorts();
        if (!webPorts.empty()) {
            // The addresses a phone can open, one per line; localhost only serves this machine.
            auto info = host.Servers().WebServer()->Info();
            info.announcedName = host.Servers().AnnouncedHostName();
            std::cerr << "Web remote on port " << webPorts.front() << ":";
            if (info.addresses.empty()) {
                std::cerr << " no network address found, so only this machine can open it: http://localhost:"
                          << webPorts.front() << "/\n";
            } else {
                std::cerr << " open one of these on a phone in the same network\n";
                for (const auto& url : web::PageUrls(info)) std::cerr << "  " << url << "\n";
                std::cerr << "and on this machine: http://localhost:" << webPorts.front() << "/\n";
            }
            if (!host.Main().iniWebAnyone) {
                std::cerr << "  A device changes the equalizer once paired: its page asks for a code, which "
                             "`orvatone pair` on this PC prints (or the page on this PC shows, or kill -USR1 "
                          << getpid() << " prints here)\n";
            }
            std::cerr << std::flush;
        }
    }
    // SIGUSR1: a fresh pairing code on stderr, for a device that opened the page by its address.
    loop.onRequest = [&host] {
        const auto code = host.Servers().NewPairingCode();
        if (!code) {
            std::cerr << "Pairing: the web remote is not serving" << std::endl;
            return;
        }
        std::cerr << "Pairing: enter " << code->code << " on the device's page, or open " << code->url << " on it ("
                  << "each pairs one device, once, within " << code->minutes << " minutes)" << std::endl;
    };
    // SIGINT and SIGTERM act as "Quit".
    loop.Run([&host] { host.RunPending(); }, [&host] { host.Quit(); });
    // The user's choice of output goes back before the equalizer's sink goes.
    if (playback) playback->Stop();
    // The listener goes first: no waiting hand-off is left hanging, every client is closed.
    host.Stop();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string equalizer;  // empty: as the settings say
    const std::string usage = UsageLine(argc > 0 ? argv[0] : nullptr);
    if (argc > 1) {
        const std::string_view arg = argv[1];
        const bool known = arg == "--help" || arg == "-h" || arg == "--version";
        if (known && argc == 2) {
            if (arg == "--version") {
                PrintVersion();
            } else {
                PrintHelp(usage);
            }
            return 0;
        }
        if (arg == "--equalizer") {
            if (argc < 3 || !orv::FindEqBackend(orv::LinuxEqBackends(), argv[2])) {
                std::cerr << "OrvatoneServer: --equalizer needs " << orv::EqBackendNames(orv::LinuxEqBackends(), " or ")
                          << "\n" << usage;
                return 2;
            }
            if (argc > 3) {
                std::cerr << "OrvatoneServer: unknown argument '" << argv[3] << "'\n" << usage;
                return 2;
            }
            equalizer = argv[2];
        } else {
            // The first argument not understood (after a known one: the one too many).
            std::cerr << "OrvatoneServer: unknown argument '" << argv[known ? 2 : 1] << "'\n" << usage;
            return 2;
        }
    }
    try {
        return RunHost(equalizer);
    } catch (const std::exception& e) {
        std::cerr << "OrvatoneServer: " << e.what() << std::endl;
        return 1;
    }
}
