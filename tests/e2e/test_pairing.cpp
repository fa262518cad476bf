// Who may change things, over real sockets from a non-loopback address of this machine (the
// host sees a peer that is not the PC itself): the web remote refuses a device that is not
// paired, pairs one with the code `orvatone pair` prints (once), limits guesses, and drops a
// revoked device's connections at once; the line port stays on loopback when told so.
#include "HostProcess.h"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace orv {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = boost::asio::ip::tcp;
using nlohmann::json;
using namespace orv::testing;

// An IPv4 address of this machine that is not loopback: connecting to it, the host sees a
// peer on the network. Empty when the machine has none.
std::string LanAddress() {
    std::string found;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return found;
    for (const ifaddrs* it = list; it && found.empty(); it = it->ifa_next) {
        if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET) continue;
        if (!(it->ifa_flags & IFF_UP) || (it->ifa_flags & IFF_LOOPBACK)) continue;
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr, text, sizeof text);
        if (std::string(text).rfind("127.", 0) != 0) found = text;
    }
    freeifaddrs(list);
    return found;
}

struct TReply {
    unsigned status = 0;
    std::string body;
    std::string setCookie;
    json Json() const { return json::parse(body, nullptr, false); }
};

struct TRun {
    int status = -1;
    std::string out, err;
};

// The client program, its stdout and stderr.
TRun RunClient(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> argv = {ORV_CLIENT_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv, cenv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    std::vector<std::string> envCopy = env;
    for (auto& e : envCopy) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        execve(cargv[0], cargv.data(), cenv.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    TRun run;
    for (int* fd : {&out[0], &err[0]}) {
        char buffer[4096];
        ssize_t n;
        while ((n = read(*fd, buffer, sizeof buffer)) > 0) (fd == &out[0] ? run.out : run.err).append(buffer, n);
        close(*fd);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

class PairingTest : public ::testing::Test {
protected:
    void SetUp() override {
        fLan = LanAddress();
        ASSERT_FALSE(fLan.empty()) << "these tests need a non-loopback IPv4 address on this machine";
    }

    void StartHost(const std::string& settings = {}) {
        fPort = FreePort();
        fWebPort = FreePort();
        WriteHostSettings(fDir.Path(), fPort, fWebPort);
        if (!settings.empty()) {
            std::ofstream(fDir.Path() / "OrvatoneServer" / "OrvatoneServer.ini", std::ios::app) << settings << "\r\n";
        }
        fHost = std::make_unique<THost>(fDir.Path());
        ASSERT_EQ(fHost->WaitForListening(), fPort) << fHost->Stderr();
        ASSERT_EQ(fHost->WaitForWebRemote(), fWebPort) << fHost->Stderr();
    }

    // A request from `address` (the LAN address: a device; 127.0.0.1: the PC).
    TReply Request(const std::string& address, http::verb method, const std::string& target,
                   const std::string& body = {}, std::vector<std::pair<http::field, std::string>> headers = {}) {
        boost::asio::io_context io;
        beast::tcp_stream stream(io);
        stream.connect(tcp::endpoint(boost::asio::ip::make_address(address), fWebPort));
        http::request<http::string_body> req{method, target, 11};
        req.set(http::field::host, address + ":" + std::to_string(fWebPort));
        if (!body.empty()) req.set(http::field::content_type, "application/json");
        for (auto& [name, value] : headers) req.set(name, value);
        req.body() = body;
        req.prepare_payload();
        http::write(stream, req);
        beast::flat_buffer buffer;
        http::response<http::string_body> res;
        http::read(stream, buffer, res);
        return {res.result_int(), res.body(), std::string(res[http::field::set_cookie])};
    }
    TReply Lan(http::verb method, const std::string& target, const std::string& body = {},
               std::vector<std::pair<http::field, std::string>> headers = {}) {
        return Request(fLan, method, target, body, std::move(headers));
    }
    TReply Pc(http::verb method, const std::string& target, const std::string& body = {}) {
        return Request("127.0.0.1", method, target, body);
    }

    // `orvatone pair --json` on the PC: {"code":…,"url":…}.
    json PairOnPc() {
        const TRun run = RunClient({"--web-port", std::to_string(fWebPort), "pair", "--json"}, ClientEnv());
        EXPECT_EQ(run.status, 0) << run.err;
        return json::parse(run.out, nullptr, false);
    }

    std::vector<std::string> ClientEnv() const {
        return {"XDG_CONFIG_HOME=" + (fConfig.Path()).string(), "HOME=" + fConfig.Path().string()};
    }

    // The cookie's key from a Set-Cookie value.
    static std::string CookieOf(const std::string& setCookie) {
        const auto start = setCookie.find('=') + 1;
        return setCookie.substr(start, setCookie.find(';') - start);
    }

    TTempDir fDir;
    TTempDir fConfig;  // the client's configuration folder
    std::string fLan;
    std::uint16_t fPort = 0, fWebPort = 0;
    std::unique_ptr<THost> fHost;
};

// Every route that changes something, and the reads that tell about the PC: refused from a
// device that is not paired, with the pairing screen's page still served.
TEST_F(PairingTest, WithoutPairingTheApiAndTheWebSocketAreRefused) {
    StartHost();
    const struct {
        http::verb method;
        const char* target;
        const char* body;
    } routes[] = {
        {http::verb::put, "/api/bands", R"({"levels":[1,1,1,1,1,1,1,1,1,1]})"},
        {http::verb::put, "/api/bands/1000", R"({"level":3})"},
        {http::verb::post, "/api/bands/1000/up", ""},
        {http::verb::post, "/api/bands/1000/down", ""},
        {http::verb::post, "/api/reset", ""},
        {http::verb::put, "/api/presets/Rock", "{}"},
        {http::verb::delete_, "/api/presets/Rock", ""},
        {http::verb::post, "/api/presets/Rock/apply", ""},
        {http::verb::post, "/api/presets/Rock/rename", R"({"name":"Pop"})"},
        {http::verb::put, "/api/rules", R"({"rules":[]})"},
        {http::verb::post, "/api/import", R"({"text":"Preamp: -1 dB"})"},
        {http::verb::get, "/api/state", ""},
        {http::verb::get, "/api/presets", ""},
        {http::verb::get, "/api/rules", ""},
        {http::verb::get, "/api/info", ""},
    };
    for (const auto& route : routes) {
        const TReply reply = Lan(route.method, route.target, route.body);
        EXPECT_EQ(reply.status, 401u) << route.target;
        EXPECT_TRUE(reply.Json().contains("error")) << route.target << ": " << reply.body;
    }
    // Device management and fresh codes answer to the PC alone, paired or not.
    EXPECT_EQ(Lan(http::verb::post, "/api/pair/codes").status, 403u);
    EXPECT_EQ(Lan(http::verb::get, "/api/devices").status, 403u);
    // The page and the pairing route stay open.
    EXPECT_EQ(Lan(http::verb::get, "/").status, 200u);
    const json pairState = Lan(http::verb::get, "/api/pair").Json();
    EXPECT_EQ(pairState["allowed"], false) << pairState;
    EXPECT_EQ(pairState["pc"], false) << pairState;

    boost::asio::io_context io;
    websocket::stream<beast::tcp_stream> ws(io);
    beast::get_lowest_layer(ws).connect(tcp::endpoint(boost::asio::ip::make_address(fLan), fWebPort));
    websocket::response_type response;
    beast::error_code ec;
    ws.handshake(response, fLan + ":" + std::to_string(fWebPort), "/api/events", ec);
    EXPECT_TRUE(ec);
    EXPECT_EQ(response.result_int(), 401u);

    // The PC itself is served as before, and nothing changed.
    const TReply state = Pc(http::verb::get, "/api/state");
    ASSERT_EQ(state.status, 200u);
    const json levels = state.Json();
    for (const auto& band : levels["bands"]) EXPECT_EQ(band["level"], 0) << state.body;
}

// The code from `orvatone pair` pairs one device, once; the link the QR code carries pairs
// another; the key works as the cookie and as a Bearer header, and is nowhere in the clear.
TEST_F(PairingTest, TheCodeFromTheClientPairsOnceAndTheDeviceChangesABand) {
    StartHost();
    const json codes = PairOnPc();
    ASSERT_TRUE(codes["code"].is_string()) << codes;
    const std::string code = codes["code"];
    EXPECT_EQ(code.size(), 6u);
    const std::string url = codes["url"];
    ASSERT_NE(url.find("#pair="), std::string::npos) << url;

    const TReply paired = Lan(http::verb::post, "/api/pair", json{{"code", code}}.dump(),
                              {{http::field::user_agent, "Mozilla/5.0 (Linux; Android 14) Chrome/120.0 Mobile"}});
    ASSERT_EQ(paired.status, 200u) << paired.body;
    EXPECT_NE(paired.setCookie.find("HttpOnly"), std::string::npos) << paired.setCookie;
    EXPECT_NE(paired.setCookie.find("SameSite=Strict"), std::string::npos) << paired.setCookie;
    EXPECT_NE(paired.setCookie.find("Path=/"), std::string::npos) << paired.setCookie;
    EXPECT_FALSE(paired.Json().contains("token")) << "a browser's key stays in its HttpOnly cookie";
    EXPECT_EQ(paired.Json()["device"]["name"], "Chrome on Android");
    const std::string token = CookieOf(paired.setCookie);
    EXPECT_GE(token.size(), 32u);  // 128 bits or more, as hexadecimal

    const TReply set = Lan(http::verb::put, "/api/bands/1000", R"({"level":4})", {{http::field::cookie, "a=b; orvatone_device=" + token}});
    ASSERT_EQ(set.status, 200u) << set.body;
    EXPECT_EQ(set.Json()["bands"][5]["level"], 4) << set.body;
    const TReply bearer = Lan(http::verb::post, "/api/bands/1000/down", "", {{http::field::authorization, "Bearer " + token}});
    ASSERT_EQ(bearer.status, 200u) << bearer.body;
    EXPECT_EQ(bearer.Json()["bands"][5]["level"], 3) << bearer.body;
    EXPECT_EQ(Lan(http::verb::get, "/api/state", "", {{http::field::authorization, "Bearer " + token + "0"}}).status, 401u);

    // Used: the same code pairs nobody else.
    EXPECT_EQ(Lan(http::verb::post, "/api/pair", json{{"code", code}}.dump()).status, 401u);
    // The QR code's link served beside that code: it went with it.
    const std::string usedLink = url.substr(url.find("#pair=") + 6);
    EXPECT_EQ(Lan(http::verb::post, "/api/pair", json{{"code", usedLink}}.dump()).status, 401u);
    // A fresh QR code's link pairs at once, once.
    const std::string fresh = PairOnPc()["url"];
    const std::string link = fresh.substr(fresh.find("#pair=") + 6);
    const TReply byLink = Lan(http::verb::post, "/api/pair", json{{"code", link}}.dump());
    ASSERT_EQ(byLink.status, 200u) << byLink.body;
    EXPECT_EQ(Lan(http::verb::post, "/api/pair", json{{"code", link}}.dump()).status, 401u);

    // The client elsewhere: `orvatone pair CODE` keeps its key (0600) and uses it after.
    const json clientCodes = PairOnPc();
    const std::vector<std::string> lan = {"--host", fLan, "--web-port", std::to_string(fWebPort)};
    std::vector<std::string> args = lan;
    args.insert(args.end(), {"preset", "list"});
    EXPECT_EQ(RunClient(args, ClientEnv()).status, 1) << "refused before pairing";
    args = lan;
    args.insert(args.end(), {"pair", clientCodes["code"].get<std::string>()});
    const TRun pairRun = RunClient(args, ClientEnv());
    ASSERT_EQ(pairRun.status, 0) << pairRun.err;
    const fs::path tokens = fConfig.Path() / "orvatone" / "devices.json";
    ASSERT_TRUE(fs::exists(tokens));
    EXPECT_EQ(fs::status(tokens).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    args = lan;
    args.insert(args.end(), {"curve", "1", "2", "3", "4", "5", "0", "0", "0", "0", "0"});
    const TRun curve = RunClient(args, ClientEnv());
    EXPECT_EQ(curve.status, 0) << curve.err;
    EXPECT_EQ(pairRun.out.find(json::parse(std::ifstream(tokens)).begin()->get<std::string>()), std::string::npos);

    // The PC lists the three, by the names they got.
    const TRun list = RunClient({"--web-port", std::to_string(fWebPort), "devices", "--json"}, ClientEnv());
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(json::parse(list.out)["devices"].size(), 3u) << list.out;

    // No key in the clear in the settings folder (the devices file holds hashes), nor on stderr.
    const fs::path devices = fDir.Path() / "OrvatoneServer" / "devices.json";
    ASSERT_TRUE(fs::exists(devices));
    EXPECT_EQ(fs::status(devices).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    for (const auto& entry : fs::recursive_directory_iterator(fDir.Path())) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text.find(token), std::string::npos) << entry.path();
    }
    fHost->Signal(SIGTERM);
    EXPECT_EQ(fHost->WaitForExit(), 0);
    EXPECT_EQ(fHost->Stderr().find(token), std::string::npos);
}

// Five wrong guesses from one address are answered 401; the sixth is refused unread (429),
// even when it is the right code.
TEST_F(PairingTest, TheSixthWrongGuessIsRefused) {
    StartHost();
    const std::string code = PairOnPc()["code"];
    const std::string wrong = code == "000000" ? "111111" : "000000";
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(Lan(http::verb::post, "/api/pair", json{{"code", wrong}}.dump()).status, 401u) << i;
    }
    EXPECT_EQ(Lan(http::verb::post, "/api/pair", json{{"code", wrong}}.dump()).status, 429u);
    EXPECT_EQ(Lan(http::verb::post, "/api/pair", json{{"code", code}}.dump()).status, 429u);
    // The PC is no guesser: it pairs nothing, but its own requests go on.
    EXPECT_EQ(Pc(http::verb::get, "/api/state").status, 200u);
}

// Revoking on the PC refuses the device's key at once and closes its open WebSocket.
TEST_F(PairingTest, ARevokedDeviceIsRefusedAndItsWebSocketClosed) {
    StartHost();
    // The code the host prints when asked (SIGUSR1), as a headless PC shows one.
    fHost->Signal(SIGUSR1);
    const auto line = fHost->WaitForLine("Pairing: enter ");
    ASSERT_TRUE(line) << fHost->Stderr();
    const std::string code = line->substr(line->find("enter ") + 6, 6);
    const TReply paired = Lan(http::verb::post, "/api/pair", json{{"code", code}}.dump());
    ASSERT_EQ(paired.status, 200u) << paired.body;
    const std::string token = CookieOf(paired.setCookie);
    const std::string id = paired.Json()["device"]["id"];

    boost::asio::io_context io;
    websocket::stream<beast::tcp_stream> ws(io);
    beast::get_lowest_layer(ws).connect(tcp::endpoint(boost::asio::ip::make_address(fLan), fWebPort));
    ws.set_option(websocket::stream_base::decorator([&token](websocket::request_type& req) {
        req.set(http::field::cookie, "orvatone_device=" + token);
    }));
    ws.handshake(fLan + ":" + std::to_string(fWebPort), "/api/events");
    beast::flat_buffer buffer;
    ws.read(buffer);  // the state it is greeted with
    EXPECT_NE(beast::buffers_to_string(buffer.data()).find("\"state\""), std::string::npos);
    buffer.clear();

    const TRun removed = RunClient({"--web-port", std::to_string(fWebPort), "devices", "rm", "Device"}, ClientEnv());
    ASSERT_EQ(removed.status, 0) << removed.err;
    // The socket ends: the read fails instead of waiting for a change that never comes. The
    // deadline only bounds a failure.
    beast::get_lowest_layer(ws).expires_after(10s);
    beast::error_code ec;
    ws.read(buffer, ec);
    EXPECT_TRUE(ec);
    EXPECT_NE(ec, beast::error::timeout);
    EXPECT_EQ(Lan(http::verb::get, "/api/state", "", {{http::field::cookie, "orvatone_device=" + token}}).status, 401u);
    EXPECT_EQ(Pc(http::verb::delete_, "/api/devices/" + id).status, 404u);
}

// [Setup] WebAccess=anyone serves every device as before; LineAccess=loopback keeps the line
// protocol on this machine.
TEST_F(PairingTest, TheSettingsOpenTheWebRemoteAndCloseTheLinePort) {
    StartHost("WebAccess=anyone\r\nLineAccess=loopback");
    const TReply set = Lan(http::verb::put, "/api/bands/1000", R"({"level":2})");
    ASSERT_EQ(set.status, 200u) << set.body;
    EXPECT_EQ(set.Json()["bands"][5]["level"], 2);

    boost::asio::io_context io;
    tcp::socket line(io);
    beast::error_code ec;
    line.connect(tcp::endpoint(boost::asio::ip::make_address(fLan), fPort), ec);
    EXPECT_EQ(ec, boost::asio::error::connection_refused);
    tcp::socket local(io);
    local.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), fPort), ec);
    EXPECT_FALSE(ec) << ec.message();
}

}  // namespace
}  // namespace orv
