// The web remote of the Linux host over real sockets: the API as a table, the safety checks,
// the limits, a stalled WebSocket client, presets across a restart, and a change made over
// the line protocol seen on a WebSocket.
#include "HostProcess.h"
#include "remote/obTcpServer.h"

#include "OrvatoneVersion.h"
#include "test_listener_client.h"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <array>
#include <set>

namespace orv {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = boost::asio::ip::tcp;
using nlohmann::json;
using namespace orv::testing;

struct TReply {
    unsigned status = 0;
    std::string body;
    std::string contentType;
    std::string allow;
    json Json() const { return json::parse(body, nullptr, false); }
};

class WebTest : public ::testing::Test {
protected:
    // `settings`: more lines for [Setup] ("WebHosts=…").
    void StartHost(const std::vector<std::string>& env = {}, const std::string& settings = {}) {
        fPort = FreePort();
        fWebPort = FreePort();
        WriteHostSettings(fDir.Path(), fPort, fWebPort);
        if (!settings.empty()) std::ofstream(fDir.Path() / "OrvatoneServer" / "OrvatoneServer.ini", std::ios::app) << settings << "\r\n";
        fHost = std::make_unique<THost>(fDir.Path(), env);
        ASSERT_EQ(fHost->WaitForListening(), fPort) << fHost->Stderr();
        ASSERT_EQ(fHost->WaitForWebRemote(), fWebPort) << fHost->Stderr();
    }
    void StopHost() {
        fHost->Signal(SIGTERM);
        EXPECT_EQ(fHost->WaitForExit(), 0);
        fHost.reset();
    }

    TReply Request(http::verb method, const std::string& target, const std::string& body = {},
                   std::vector<std::pair<std::string, std::string>> headers = {}) {
        boost::asio::io_context io;
        beast::tcp_stream stream(io);
        stream.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), fWebPort));
        http::request<http::string_body> req{method, target, 11};
        req.set(http::field::host, "127.0.0.1:" + std::to_string(fWebPort));
        if (!body.empty()) req.set(http::field::content_type, "application/json");
        for (auto& [name, value] : headers) req.set(name, value);
        req.body() = body;
        req.prepare_payload();
        http::write(stream, req);
        beast::flat_buffer buffer;
        http::response<http::string_body> res;
        http::read(stream, buffer, res);
        return {res.result_int(), res.body(), std::string(res[http::field::content_type]),
                std::string(res[http::field::allow])};
    }

    static std::vector<int> Levels(const json& state) {
        std::vector<int> levels;
        for (const auto& band : state.at("bands")) levels.push_back(band.at("level").get<int>());
        return levels;
    }

    // The levels as the line protocol reports them.
    std::vector<int> LineLevels() {
        TTestClient c;
        EXPECT_TRUE(c.Connect("127.0.0.1", fPort));
        EXPECT_EQ(c.Read(kGreeting.size()), kGreeting);
        c.Send("1\n");
        std::istringstream lines(c.ReadLines(12));
        std::vector<int> levels;
        std::string line;
        std::getline(lines, line);
        for (int i = 0; i < 10 && std::getline(lines, line); ++i) levels.push_back(std::stoi(line));
        return levels;
    }

    struct TSocket {
        boost::asio::io_context io;
        websocket::stream<beast::tcp_stream> ws{io};
        // The next message; raises when the connection ends or nothing comes in time.
        json Next(std::chrono::milliseconds deadline = 5s) {
            beast::flat_buffer buffer;
            const auto ec = Read(buffer, deadline);
            if (ec) throw boost::system::system_error(ec);
            return json::parse(beast::buffers_to_string(buffer.data()));
        }
        boost::system::error_code Read(beast::flat_buffer& buffer, std::chrono::milliseconds deadline) {
            boost::system::error_code result = boost::asio::error::timed_out;
            ws.async_read(buffer, [&](boost::system::error_code ec, std::size_t) { result = ec; });
            io.restart();
            if (io.run_for(deadline) == 0 || result == boost::asio::error::timed_out) {
                beast::get_lowest_layer(ws).cancel();
                io.restart();
                io.run();
                return boost::asio::error::timed_out;
            }
            return result;
        }
    };
    std::unique_ptr<TSocket> Events(const std::string& origin = {}, int receiveBuffer = 0) {
        auto s = std::make_unique<TSocket>();
        auto& socket = beast::get_lowest_layer(s->ws).socket();
        socket.open(tcp::v4());
        // Before the connect, so that the window it offers stays small.
        if (receiveBuffer) socket.set_option(boost::asio::socket_base::receive_buffer_size(receiveBuffer));
        socket.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), fWebPort));
        const std::string host = "127.0.0.1:" + std::to_string(fWebPort);
        s->ws.set_option(websocket::stream_base::decorator([origin](websocket::request_type& req) {
            if (!origin.empty()) req.set(http::field::origin, origin);
        }));
        s->ws.handshake(host, "/api/events");
        return s;
    }

    TTempDir fDir;
    std::uint16_t fPort = 0;
    std::uint16_t fWebPort = 0;
    std::unique_ptr<THost> fHost;
};

const std::vector<int> kMixed = {2, -1, 0, 5, -5, 1, 0, 0, 3, -2};
const char* kMixedSim = "ORVATONE_SIM=gains=8,-4,0,20,-20,4,0,0,12,-8";

TEST_F(WebTest, ApiTable) {
    StartHost({kMixedSim});
    const auto put = http::verb::put;
    const auto post = http::verb::post;
    const auto get = http::verb::get;
    struct Case {
        http::verb method;
        std::string target;
        std::string body;
        unsigned status;
        std::vector<int> levels;  // the state answered, when not empty
    };
    std::vector<int> afterSet = kMixed;
    afterSet[5] = -3;
    std::vector<int> afterUp = afterSet;
    afterUp[0] = 3;
    const Case cases[] = {
        {get, "/api/state", "", 200, kMixed},
        {put, "/api/bands/1000", R"({"level":-3})", 200, afterSet},
        {post, "/api/bands/30/up", "", 200, afterUp},
        {post, "/api/bands/250/up", "", 200, afterUp},  // at the top already
        {put, "/api/bands/1000", R"({"level":6})", 400, {}},
        {put, "/api/bands/1000", R"({"level":"2"})", 400, {}},
        {put, "/api/bands/1000", R"({})", 400, {}},
        {put, "/api/bands/1000", "not json", 400, {}},
        {put, "/api/bands/1234", R"({"level":1})", 404, {}},
        {post, "/api/bands/1234/down", "", 404, {}},
        {get, "/api/bands/1000", "", 405, {}},
        {get, "/api/nothing", "", 404, {}},
        {get, "/api/events", "", 426, {}},
        {post, "/api/reset", "", 200, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {get, "/api/presets", "", 200, {}},
        {put, "/api/presets/Movies", R"({"levels":[1,1,1,0,0,0,0,0,2,2]})", 200, {}},
        {put, "/api/presets/Bad", R"({"levels":[1,1]})", 400, {}},
        {put, "/api/presets/a%2Fb", R"({})", 400, {}},
        {post, "/api/presets/Movies/apply", "", 200, {1, 1, 1, 0, 0, 0, 0, 0, 2, 2}},
        {post, "/api/presets/Nothing/apply", "", 404, {}},
        // The card has no preamp: one in a curve or a preset is ignored, the levels are set.
        {put, "/api/bands", R"({"levels":[0,0,0,0,0,-1,0,0,0,0],"preamp":-6.4})", 200, {0, 0, 0, 0, 0, -1, 0, 0, 0, 0}},
        {put, "/api/presets/Cans", R"({"levels":[2,1,0,0,0,0,-1,0,0,0],"preamp":-6.4})", 200, {}},
        {post, "/api/presets/Cans/apply", "", 200, {2, 1, 0, 0, 0, 0, -1, 0, 0, 0}},
        {put, "/api/bands", R"({"preamp":"loud"})", 400, {}},
        {http::verb::delete_, "/api/presets/Movies", "", 204, {}},
        {http::verb::delete_, "/api/presets/Movies", "", 404, {}},
    };
    for (const auto& tc : cases) {
        const TReply r = Request(tc.method, tc.target, tc.body);
        EXPECT_EQ(r.status, tc.status) << tc.target << " " << tc.body << ": " << r.body;
        if (r.status != 204) {
            EXPECT_EQ(r.contentType, "application/json") << tc.target;
            ASSERT_FALSE(r.Json().is_discarded()) << r.body;
        }
        if (r.status >= 400) {
            EXPECT_TRUE(r.Json().contains("error")) << r.body;
        }
        if (!tc.levels.empty()) {
            EXPECT_EQ(r.Json().at("model"), "Asus Xonar D2X");
            EXPECT_FALSE(r.Json().contains("preamp")) << r.body;
            EXPECT_EQ(Levels(r.Json()), tc.levels) << tc.target;
            EXPECT_EQ(LineLevels(), tc.levels) << "the card after " << tc.target;
        }
    }
    EXPECT_EQ(Request(http::verb::put, "/api/bands/30", "{\"level\":1}", {{"Content-Type", "text/plain"}}).status, 415u);
    EXPECT_EQ(Request(http::verb::delete_, "/api/state").allow, "GET");
    const TReply page = Request(get, "/");
    EXPECT_EQ(page.status, 200u);
    EXPECT_EQ(page.contentType, "text/html; charset=utf-8");
}

TEST_F(WebTest, RefusesForeignHostsAndCrossSiteRequests) {
    StartHost();
    EXPECT_EQ(Request(http::verb::get, "/api/state", "", {{"Host", "attacker.example"}}).status, 403u);
    EXPECT_EQ(Request(http::verb::get, "/", "", {{"Host", "attacker.example:52080"}}).status, 403u);
    EXPECT_EQ(Request(http::verb::get, "/api/state", "", {{"Host", "localhost:1"}}).status, 200u);
    const std::string self = "http://127.0.0.1:" + std::to_string(fWebPort);
    EXPECT_EQ(Request(http::verb::post, "/api/reset", "", {{"Origin", "http://attacker.example"}}).status, 403u);
    EXPECT_EQ(Request(http::verb::post, "/api/reset", "", {{"Origin", self}}).status, 200u);
    EXPECT_EQ(Request(http::verb::get, "/api/state", "", {{"Origin", "http://attacker.example"}}).status, 200u);
    EXPECT_THROW(Events("http://attacker.example"), boost::system::system_error);
    EXPECT_EQ(Events(self)->Next().at("type"), "state");
    EXPECT_EQ(LineLevels(), std::vector<int>(10, 0));  // nothing refused reached the card
}

TEST_F(WebTest, LimitsAnswerWithTheirStatus) {
    StartHost();
    EXPECT_EQ(Request(http::verb::get, "/api/state", "", {{"X-Padding", std::string(9000, 'x')}}).status, 431u);
    EXPECT_EQ(Request(http::verb::put, "/api/presets/Big", std::string(17 * 1024, ' ')).status, 413u);
    EXPECT_EQ(Request(http::verb::put, "/api/presets/Fits", "{}" + std::string(15 * 1024, ' ')).status, 200u);

    // A WebSocket message over 4 KiB ends that connection.
    auto big = Events();
    big->Next();
    big->ws.write(boost::asio::buffer(std::string(5000, 'x')));
    EXPECT_THROW(big->Next(), boost::system::system_error);

}

// Requests made to take memory or time: a chunk's size line that never ends, endless
// trailers, a chunked body beyond its limit. Each is refused with its status once its limit
// is reached (all it sent read, so the answer is not lost to a reset), and the line protocol
// is served after them as before.
TEST_F(WebTest, EndlessChunkLinesAndTrailersAreRefusedAtTheirLimit) {
    StartHost();
    const std::string head = "POST /api/presets/X/rename HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
                             "Transfer-Encoding: chunked\r\n\r\n";
    std::string shortTrailers;
    for (int i = 0; i < 1500; ++i) shortTrailers += "X-T" + std::to_string(i) + ": 1\r\n";
    const std::string bigChunk = "3000\r\n" + std::string(0x3000, ' ') + "\r\n";
    // What, the bytes, the answer's start.
    std::vector<std::array<std::string, 3>> cases;
    cases.push_back({"a size line that never ends", head + "5;" + std::string(16 * 1024, 'a'), "HTTP/1.1 431 "});
    cases.push_back({"a size line of digits alone", head + std::string(16 * 1024, '0'), "HTTP/1.1 431 "});
    cases.push_back({"endless trailers", head + "0\r\n" + std::string(16 * 1024, 'T'), "HTTP/1.1 431 "});
    cases.push_back({"many short trailers", head + "0\r\n" + shortTrailers, "HTTP/1.1 431 "});
    cases.push_back({"chunks beyond the body's limit", head + bigChunk + bigChunk, "HTTP/1.1 413 "});
    for (const auto& [what, bytes, status] : cases) {
        SCOPED_TRACE(what);
        TTestClient client;
        ASSERT_TRUE(client.Connect("127.0.0.1", fWebPort));
        client.SendQuietly(bytes);
        // Within the header's ten seconds: a host that only waits for more answers nothing.
        const std::string answer = client.ReadToEnd(8s);
        EXPECT_TRUE(answer.starts_with(status)) << answer.substr(0, 200);
        EXPECT_TRUE(client.Ended());
    }
    EXPECT_EQ(LineLevels(), std::vector<int>(10, 0));
    EXPECT_EQ(Request(http::verb::get, "/api/state").status, 200u);
}

// HEAD / tells the page's length and sends no body: the next answer on the connection is
// read as the answer it is.
TEST_F(WebTest, HeadSendsNoBody) {
    StartHost();
    TTestClient c;
    ASSERT_TRUE(c.Connect("127.0.0.1", fWebPort));
    c.Send("HEAD / HTTP/1.1\r\nHost: localhost\r\n\r\n"
           "GET /api/nothing HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    const std::string both = c.ReadToEnd(10s);
    const std::size_t end = both.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos) << both;
    EXPECT_TRUE(both.starts_with("HTTP/1.1 200 OK\r\n")) << both;
    EXPECT_NE(both.find("Content-Length: " + std::to_string(Request(http::verb::get, "/").body.size())), std::string::npos);
    EXPECT_TRUE(both.substr(end + 4).starts_with("HTTP/1.1 404 Not Found\r\n")) << both.substr(end + 4, 200);
}

// All 256 connections held: idle ones, ones sending their head slowly, WebSockets that never
// read. A fresh request still gets in, each time, by closing the one that waited longest.
TEST_F(WebTest, AFullServerMakesRoomForAFreshRequest) {
    StartHost();
    std::vector<std::unique_ptr<TSocket>> sockets;
    for (int i = 0; i < 16; ++i) sockets.push_back(Events("", 4096));
    std::vector<std::unique_ptr<TTestClient>> held;
    for (int i = 0; i < 256 - 16; ++i) {
        held.push_back(std::make_unique<TTestClient>());
        ASSERT_TRUE(held.back()->Connect("127.0.0.1", fWebPort));
        if (i % 2) held.back()->Send("GET /api/state HTTP/1.1\r\nHost: loc");
    }
    // Accepted in the order they came, so the held ones are in before the first fresh one.
    // Each fresh one stays open, so that each needs room of its own.
    boost::asio::io_context io;  // before the streams: they close on it
    std::vector<std::unique_ptr<beast::tcp_stream>> fresh;
    for (int i = 0; i < 5; ++i) {
        fresh.push_back(std::make_unique<beast::tcp_stream>(io));
        fresh.back()->connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), fWebPort));
        http::request<http::string_body> req{http::verb::get, "/api/state", 11};
        req.set(http::field::host, "localhost");
        boost::system::error_code ec;
        http::write(*fresh.back(), req, ec);
        ASSERT_FALSE(ec) << i << ": " << ec.message();
        beast::flat_buffer buffer;
        http::response<http::string_body> res;
        http::read(*fresh.back(), buffer, res, ec);
        ASSERT_FALSE(ec) << i << ": " << ec.message();
        EXPECT_EQ(res.result_int(), 200u) << i;
    }
    // The WebSockets came first and have not been heard from since: they made the room.
    for (std::size_t i = 0; i < 5; ++i) {
        beast::flat_buffer buffer;
        boost::system::error_code ec;
        while (!(ec = sockets[i]->Read(buffer, 10s))) buffer.clear();
        EXPECT_NE(ec, boost::asio::error::timed_out) << i;
    }
    EXPECT_EQ(LineLevels(), std::vector<int>(10, 0));
}

// The response is put together by the server itself: the exact bytes, keep-alive and close.
TEST_F(WebTest, ResponsesAreExactBytes) {
    StartHost();
    const std::string body =
        R"({"model":"Asus Xonar D2X","bands":[{"hz":30,"level":0},{"hz":60,"level":0},{"hz":120,"level":0},)"
        R"({"hz":250,"level":0},{"hz":500,"level":0},{"hz":1000,"level":0},{"hz":2000,"level":0},)"
        R"({"hz":4000,"level":0},{"hz":8000,"level":0},{"hz":16000,"level":0}]})";
    const std::string head = std::string("Server: ") + kServerName + "\r\nContent-Type: application/json\r\nCache-Control: no-store\r\n"
                             "X-Content-Type-Options: nosniff\r\n";
    const std::string keptOpen = "HTTP/1.1 200 OK\r\n" + head + "Content-Length: 250\r\n\r\n" + body;
    const std::string closing = "HTTP/1.1 200 OK\r\n" + head + "Connection: close\r\nContent-Length: 250\r\n\r\n" + body;
    TTestClient c;
    ASSERT_TRUE(c.Connect("127.0.0.1", fWebPort));
    // Two requests in one write: both answered, in order, the second closing.
    c.Send("GET /api/state HTTP/1.1\r\nHost: localhost\r\n\r\n"
           "GET /api/state HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(c.ReadToEnd(10s), keptOpen + closing);
    EXPECT_TRUE(c.EndedCleanly());

    // Clients taking turns on kept-open connections: while one waits, the others are served,
    // so its next read waits for their turn. Each still gets exactly its own answers.
    std::vector<std::unique_ptr<TTestClient>> turns;
    for (int i = 0; i < 8; ++i) {
        turns.push_back(std::make_unique<TTestClient>());
        ASSERT_TRUE(turns.back()->Connect("127.0.0.1", fWebPort));
    }
    for (int round = 0; round < 30; ++round) {
        for (auto& t : turns) {
            t->Send("GET /api/state HTTP/1.1\r\nHost: localhost\r\n\r\n");
            ASSERT_EQ(t->Read(keptOpen.size()), keptOpen) << "round " << round;
        }
    }

    TTestClient old;
    ASSERT_TRUE(old.Connect("127.0.0.1", fWebPort));
    old.Send("GET /api/nothing HTTP/1.0\r\nHost: localhost\r\n\r\n");
    EXPECT_EQ(old.ReadToEnd(10s), "HTTP/1.0 404 Not Found\r\n" + head + "Content-Length: 21\r\n\r\n{\"error\":\"not found\"}");
}

TEST_F(WebTest, HeadersMustArriveWithinTenSeconds) {
    StartHost();
    TTestClient slow;
    ASSERT_TRUE(slow.Connect("127.0.0.1", fWebPort));
    slow.Send("GET /api/state HTTP/1.1\r\n");
    // A kept-alive connection gets the same limit for its next request.
    TTestClient idle;
    ASSERT_TRUE(idle.Connect("127.0.0.1", fWebPort));
    idle.Send("GET /api/state HTTP/1.1\r\nHost: localhost\r\n\r\n");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(slow.ReadToEnd(20s), "");
    EXPECT_TRUE(slow.Ended());
    EXPECT_GE(std::chrono::steady_clock::now() - start, 9s);
    const std::string answered = idle.ReadToEnd(20s);
    EXPECT_TRUE(answered.starts_with("HTTP/1.1 200 OK\r\n")) << answered;
    EXPECT_TRUE(answered.ends_with("}]}")) << answered;
    EXPECT_TRUE(idle.Ended());
    EXPECT_GE(std::chrono::steady_clock::now() - start, 9s);
    EXPECT_LE(std::chrono::steady_clock::now() - start, 15s);
}

TEST_F(WebTest, ChangesReachEveryWebSocketWhoeverMadeThem) {
    StartHost();
    auto a = Events();
    auto b = Events();
    EXPECT_EQ(Levels(a->Next()), std::vector<int>(10, 0));
    EXPECT_EQ(Levels(b->Next()), std::vector<int>(10, 0));

    TTestClient line;
    ASSERT_TRUE(line.Connect("127.0.0.1", fPort));
    line.Read(kGreeting.size());
    line.Send("3 1000 4\n");
    line.ReadLines(12);
    std::vector<int> expect(10, 0);
    expect[5] = 4;
    for (auto* s : {a.get(), b.get()}) {
        const json message = s->Next(2s);
        EXPECT_EQ(message.at("type"), "state");
        EXPECT_EQ(message.at("model"), "Asus Xonar D2X");
        EXPECT_EQ(Levels(message), expect);
    }
    // A preset change is pushed too; a state query changes nothing and pushes nothing.
    Request(http::verb::put, "/api/presets/Jazz", R"({"levels":[0,0,0,0,0,0,0,0,0,1]})");
    const json presets = a->Next(2s);
    EXPECT_EQ(presets.at("type"), "presets");
    EXPECT_EQ(presets.at("presets").at(0).at("name"), "Jazz");
    Request(http::verb::get, "/api/state");
    Request(http::verb::post, "/api/bands/16000/up");
    expect[9] = 1;
    EXPECT_EQ(Levels(a->Next(2s)), expect);
}

TEST_F(WebTest, AStalledWebSocketClientIsDroppedAndDelaysNoOne) {
    StartHost();
    // A hundred presets make every preset change a message of some 8 KiB.
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(Request(http::verb::put, "/api/presets/preset%20number%20" + std::to_string(i),
                          R"({"levels":[1,2,3,4,5,-1,-2,-3,-4,-5]})").status, 200u);
    }
    // Never reads: the socket buffers fill, then its queue; then the server drops it.
    auto stalled = Events({}, 4096);
    auto reader = Events();
    reader->Next();
    beast::flat_buffer buffer;
    for (int i = 0; i < 1500; ++i) {
        const std::string levels = i % 2 ? "[0,0,0,0,0,0,0,0,0,0]" : "[1,1,1,1,1,1,1,1,1,1]";
        ASSERT_EQ(Request(http::verb::put, "/api/presets/preset%20number%207", R"({"levels":)" + levels + "}").status, 200u);
        buffer.clear();
        // The reader keeps up all along.
        ASSERT_FALSE(reader->Read(buffer, 2s)) << "message " << i;
        ASSERT_EQ(json::parse(beast::buffers_to_string(buffer.data())).at("type"), "presets");
    }
    // What the stalled client finds after its buffered messages is the end of the stream.
    boost::system::error_code ec;
    for (int i = 0; i < 2000 && !ec; ++i) {
        buffer.clear();
        ec = stalled->Read(buffer, 5s);
    }
    EXPECT_TRUE(ec);
    EXPECT_NE(ec, boost::asio::error::timed_out);
}

TEST_F(WebTest, PresetsOutliveARestartAndABadFileIsLeftAlone) {
    StartHost();
    ASSERT_EQ(Request(http::verb::put, "/api/presets/%C3%89t%C3%A9", R"({"levels":[5,4,3,2,1,0,-1,-2,-3,-4]})").status, 200u);
    StopHost();
    StartHost();
    const json list = Request(http::verb::get, "/api/presets").Json();
    ASSERT_EQ(list.at("presets").size(), 1u);
    EXPECT_EQ(list.at("presets").at(0).at("name"), "\xc3\x89t\xc3\xa9");
    EXPECT_EQ(list.at("presets").at(0).at("levels"), json::parse("[5,4,3,2,1,0,-1,-2,-3,-4]"));
    StopHost();

    const fs::path file = fDir.Path() / "OrvatoneServer" / "presets.json";
    { std::ofstream(file) << "{ broken"; }
    { std::ofstream(fDir.Path() / "OrvatoneServer" / "rules.json") << "[]"; }
    StartHost();
    // Said at start, with the file's whole name, and on the page's two answers.
    const auto said = fHost->WaitForLine("presets.json cannot be read");
    ASSERT_TRUE(said) << fHost->Stderr();
    EXPECT_NE(said->find((fDir.Path() / "OrvatoneServer" / "presets.json").string()), std::string::npos) << *said;
    EXPECT_TRUE(fHost->WaitForLine("rules.json cannot be read")) << fHost->Stderr();
    for (const char* target : {"/api/info", "/api/presets"}) {
        const json problems = Request(http::verb::get, target).Json().at("problems");
        ASSERT_EQ(problems.size(), 2u) << target << " " << problems;
        EXPECT_NE(problems.at(0).get<std::string>().find("presets.json cannot be read"), std::string::npos) << problems;
        EXPECT_NE(problems.at(1).get<std::string>().find("rules.json cannot be read"), std::string::npos) << problems;
    }
    EXPECT_EQ(Request(http::verb::put, "/api/presets/New", "{}").status, 500u);
    std::ifstream in(file);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "{ broken");
}

TEST_F(WebTest, WebPortInUseLeavesTheLineProtocolRunning) {
    boost::asio::io_context io;
    tcp::acceptor taken(io, tcp::endpoint(tcp::v4(), 0));
    fPort = FreePort();
    fWebPort = taken.local_endpoint().port();
    WriteHostSettings(fDir.Path(), fPort, fWebPort);
    fHost = std::make_unique<THost>(fDir.Path());
    ASSERT_EQ(fHost->WaitForListening(), fPort) << fHost->Stderr();
    // The port and the system's reason.
    EXPECT_TRUE(fHost->WaitForLine("Web remote: Could not bind socket to port " + std::to_string(fWebPort) +
                                   ": Address already in use.")) << fHost->Stderr();
    EXPECT_EQ(LineLevels(), std::vector<int>(10, 0));

    // The same port as the line protocol: said so, rather than "in use".
    StopHost();
    WriteHostSettings(fDir.Path(), fPort, fPort);
    fHost = std::make_unique<THost>(fDir.Path());
    ASSERT_EQ(fHost->WaitForListening(), fPort) << fHost->Stderr();
    EXPECT_TRUE(fHost->WaitForLine("Web remote: Could not bind socket to port " + std::to_string(fPort) +
                                   ": WebPort is the same as Port")) << fHost->Stderr();
    EXPECT_EQ(LineLevels(), std::vector<int>(10, 0));

    // WebPort=0 turns the web remote off.
    StopHost();
    WriteHostSettings(fDir.Path(), fPort, 0);
    fHost = std::make_unique<THost>(fDir.Path());
    ASSERT_EQ(fHost->WaitForListening(), fPort);
    EXPECT_FALSE(fHost->WaitForLine("Web remote", 500ms));
}

// What getifaddrs says a phone could use: up, not loopback, not IPv6 link-local.
std::set<std::string> ReachableAddresses() {
    std::set<std::string> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    for (const ifaddrs* it = list; it; it = it->ifa_next) {
        if (!it->ifa_addr || !(it->ifa_flags & IFF_UP) || !(it->ifa_flags & IFF_RUNNING)) continue;
        if (it->ifa_flags & IFF_LOOPBACK) continue;
        char text[INET6_ADDRSTRLEN] = {};
        if (it->ifa_addr->sa_family == AF_INET) {
            inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr, text, sizeof text);
        } else if (it->ifa_addr->sa_family == AF_INET6) {
            const auto* a6 = reinterpret_cast<const sockaddr_in6*>(it->ifa_addr);
            if (IN6_IS_ADDR_LINKLOCAL(&a6->sin6_addr)) continue;
            inet_ntop(AF_INET6, &a6->sin6_addr, text, sizeof text);
        } else {
            continue;
        }
        out.insert(text);
    }
    freeifaddrs(list);
    return out;
}

std::string OwnHostName() {
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

TEST_F(WebTest, InfoListsTheAddressesAPhoneCanUse) {
    StartHost();
    const TReply reply = Request(http::verb::get, "/api/info");
    ASSERT_EQ(reply.status, 200u) << reply.body;
    EXPECT_EQ(reply.contentType, "application/json");
    const json info = reply.Json();
    EXPECT_EQ(info.at("name"), "Orvatone");
    EXPECT_FALSE(info.at("version").get<std::string>().empty());
    EXPECT_EQ(info.at("host"), OwnHostName());
    EXPECT_EQ(info.at("webPort"), fWebPort);
    EXPECT_EQ(info.at("linePort"), fPort);
    EXPECT_EQ(info.at("preamp"), false);  // the simulated card has none
    const auto addresses = info.at("addresses").get<std::vector<std::string>>();
    EXPECT_EQ(std::set<std::string>(addresses.begin(), addresses.end()), ReachableAddresses());
    // One URL per address, IPv6 in brackets, then the PC's name with .local; the host prints them.
    const auto urls = info.at("urls").get<std::vector<std::string>>();
    ASSERT_GE(urls.size(), addresses.size());
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        const std::string host = addresses[i].find(':') == std::string::npos ? addresses[i] : "[" + addresses[i] + "]";
        EXPECT_EQ(urls[i], "http://" + host + ":" + std::to_string(fWebPort) + "/");
        EXPECT_TRUE(fHost->WaitForLine("  " + urls[i], 2s)) << fHost->Stderr();
    }
    if (addresses.empty()) {
        EXPECT_TRUE(fHost->WaitForLine("no network address found")) << fHost->Stderr();
    }
    // Same Host rule as every route.
    EXPECT_EQ(Request(http::verb::get, "/api/info", "", {{"Host", "evil.example"}}).status, 403u);
    EXPECT_EQ(Request(http::verb::post, "/api/info").status, 405u);
}

TEST_F(WebTest, ThePcsOwnNamesAreServedAndWebHostsAddsNames) {
    const std::string own = OwnHostName();
    ASSERT_FALSE(own.empty());
    StartHost({}, "WebHosts=Remote.Example, other.example");
    const std::string port = ":" + std::to_string(fWebPort);
    const std::string label = own.substr(0, own.find('.'));
    for (const std::string& host : std::vector<std::string>{label + ".lan" + port, label + ".local" + port,
                                                            label + ".fritz.box", own + port,
                                                            "remote.example" + port, "OTHER.example"}) {
        EXPECT_EQ(Request(http::verb::get, "/api/state", "", {{"Host", host}}).status, 200u) << host;
    }
    for (const std::string& host : std::vector<std::string>{"evil.example" + port, "lan" + port, "x" + label + ".lan"}) {
        EXPECT_EQ(Request(http::verb::get, "/api/state", "", {{"Host", host}}).status, 403u) << host;
    }
    // A browser gets a page that names the refused name and the setting; an API client JSON.
    const TReply page = Request(http::verb::get, "/", "", {{"Host", "evil.example" + port}, {"Accept", "text/html,*/*"}});
    EXPECT_EQ(page.status, 403u);
    EXPECT_EQ(page.contentType, "text/html; charset=utf-8");
    EXPECT_NE(page.body.find("<code>evil.example</code>"), std::string::npos) << page.body;
    EXPECT_NE(page.body.find("WebHosts=evil.example"), std::string::npos) << page.body;
    EXPECT_NE(page.body.find("[Setup]"), std::string::npos);
    const TReply api = Request(http::verb::get, "/api/state", "", {{"Host", "evil.example"}, {"Accept", "application/json"}});
    EXPECT_EQ(api.status, 403u);
    EXPECT_EQ(api.Json().at("error"), "forbidden: unknown host name");
    // Cross-site changes stay refused under an allowed name.
    EXPECT_EQ(Request(http::verb::post, "/api/reset", "",
                      {{"Host", label + ".lan" + port}, {"Origin", "http://evil.example"}}).status, 403u);
}

TEST_F(WebTest, AStarInWebHostsTakesEveryName) {
    StartHost({}, "WebHosts=*");
    EXPECT_EQ(Request(http::verb::get, "/api/state", "", {{"Host", "anything.example"}}).status, 200u);
    EXPECT_EQ(Request(http::verb::post, "/api/reset", "",
                      {{"Host", "anything.example"}, {"Origin", "http://evil.example"}}).status, 403u);
}

TEST_F(WebTest, ThePageAndItsHomeScreenFilesAreServed) {
    StartHost();
    const struct {
        const char* path;
        const char* type;
    } files[] = {{"/manifest.webmanifest", "application/manifest+json"}, {"/icon-192.png", "image/png"},
                 {"/icon-512.png", "image/png"}, {"/apple-touch-icon.png", "image/png"},
                 {"/qrcode.js", "text/javascript; charset=utf-8"}, {"/phone.js", "text/javascript; charset=utf-8"},
                 {"/plot.js", "text/javascript; charset=utf-8"}, {"/qrcode-license.txt", "text/plain; charset=utf-8"}};
    for (const auto& f : files) {
        const TReply reply = Request(http::verb::get, f.path);
        EXPECT_EQ(reply.status, 200u) << f.path;
        EXPECT_EQ(reply.contentType, f.type) << f.path;
    }
    const json manifest = json::parse(Request(http::verb::get, "/manifest.webmanifest").body);
    EXPECT_EQ(manifest.at("display"), "standalone");
    EXPECT_EQ(manifest.at("icons").size(), 2u);
    EXPECT_NE(Request(http::verb::get, "/qrcode-license.txt").body.find("Kazuhiko Arase"), std::string::npos);
    const std::string index = Request(http::verb::get, "/").body;
    for (const char* link : {"manifest.webmanifest", "apple-touch-icon.png", "qrcode.js", "qrcode-license.txt"}) {
        EXPECT_NE(index.find(link), std::string::npos) << link;
    }
    EXPECT_EQ(Request(http::verb::get, "/nothing.js").status, 404u);
}

}  // namespace
}  // namespace orv

namespace orv {
namespace {

// The automatic presets' rules on the Linux host: edited through the API under the same
// rules as every route, following the presets' renames and deletes, kept across a restart,
// and reported as unable to apply here (no program is in front on this host).
TEST_F(WebTest, RulesAreEditedFollowThePresetsAndCannotApplyHere) {
    StartHost();
    json rules = Request(http::verb::get, "/api/rules").Json();
    EXPECT_EQ(rules.at("enabled"), false);
    EXPECT_EQ(rules.at("rules"), json::array());
    EXPECT_TRUE(rules.at("otherwise").is_null());
    EXPECT_EQ(rules.at("canApply"), false);
    EXPECT_FALSE(rules.at("reason").get<std::string>().empty());
    EXPECT_TRUE(rules.at("front").is_null());

    const std::string good = R"({"enabled":true,"rules":[{"program":"game.exe","preset":"Games"},)"
                             R"({"program":"Player.EXE","preset":"Music"}],"otherwise":{"preset":"Music"}})";
    EXPECT_EQ(Request(http::verb::put, "/api/rules", good).status, 409u);  // no such presets yet
    for (const char* name : {"Games", "Music"}) {
        ASSERT_EQ(Request(http::verb::put, std::string("/api/presets/") + name, R"({"levels":[1,0,0,0,0,0,0,0,0,1]})").status, 200u);
    }
    auto events = Events();
    events->Next();  // the state on connect
    const TReply put = Request(http::verb::put, "/api/rules", good);
    ASSERT_EQ(put.status, 200u) << put.body;
    EXPECT_EQ(put.Json().at("rules").at(1), json::parse(R"({"program":"Player.EXE","preset":"Music","on":true})"));
    const json pushed = events->Next(2s);
    EXPECT_EQ(pushed.at("type"), "rules");
    EXPECT_EQ(pushed.at("enabled"), true);

    struct TBad {
        http::verb method;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
        unsigned status;
    };
    const std::string self = "http://127.0.0.1:" + std::to_string(fWebPort);
    const TBad bad[] = {
        {http::verb::put, R"({"rules":[{"program":"C:\\Games\\game.exe","preset":"Games"}]})", {}, 400},
        {http::verb::put, R"({"rules":[{"program":"game.exe"}]})", {}, 400},
        {http::verb::put, R"({"otherwise":null})", {}, 400},
        {http::verb::put, "not json", {}, 400},
        {http::verb::put, good, {{"Content-Type", "text/plain"}}, 415},
        {http::verb::put, good, {{"Origin", "http://attacker.example"}}, 403},
        {http::verb::put, good, {{"Host", "attacker.example"}}, 403},
        {http::verb::put, std::string(17 * 1024, ' '), {}, 413},
        {http::verb::delete_, "", {}, 405},
    };
    for (const TBad& b : bad) {
        SCOPED_TRACE(b.body.substr(0, 80));
        const TReply reply = Request(b.method, "/api/rules", b.body, b.headers);
        EXPECT_EQ(reply.status, b.status) << b.body.substr(0, 80);
        if (b.status == 405) {
            EXPECT_EQ(reply.allow, "GET, PUT");
        }
    }
    EXPECT_EQ(Request(http::verb::put, "/api/rules", good, {{"Origin", self}}).status, 200u);

    // A rename is followed; a delete switches the rules naming it off, visibly.
    ASSERT_EQ(Request(http::verb::post, "/api/presets/Games/rename", R"({"name":"Shooters"})").status, 200u);
    ASSERT_EQ(Request(http::verb::delete_, "/api/presets/Music").status, 204u);
    rules = Request(http::verb::get, "/api/rules").Json();
    EXPECT_EQ(rules.at("rules"), json::parse(R"([{"program":"game.exe","preset":"Shooters","on":true},
                                                 {"program":"Player.EXE","preset":"Music","on":false}])"));
    EXPECT_EQ(rules.at("otherwise"), json::parse(R"({"preset":"Music","on":false})"));
    // Without "enabled" the state stays; a rule that is off may keep its deleted preset's name.
    ASSERT_EQ(Request(http::verb::put, "/api/rules", R"({"rules":[{"program":"a.exe","preset":"Gone","on":false}]})").status, 200u);

    StopHost();
    StartHost();
    rules = Request(http::verb::get, "/api/rules").Json();
    EXPECT_EQ(rules.at("enabled"), true);
    EXPECT_EQ(rules.at("rules"), json::parse(R"([{"program":"a.exe","preset":"Gone","on":false}])"));
    EXPECT_EQ(rules.at("canApply"), false);
    // Nothing here applied a preset: the card is as it started.
    EXPECT_EQ(Levels(Request(http::verb::get, "/api/state").Json()), std::vector<int>(10, 0));
}

}  // namespace
}  // namespace orv
