// The paired devices and their codes without sockets: codes that serve once and expire (the
// clock is the test's), the guess limits per address and overall, keys kept only as their
// hash in a file of the owner's, names, and where a request's key is read from.
#include "platform/Secrets.h"
#include "web/Pairing.h"
#include "web/PairingGate.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace orv::web {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class PairingTest : public ::testing::Test {
protected:
    fs::path fDir = fs::temp_directory_path() /
                    ("orvatone-pairing-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    TWallClock::time_point fNow = TWallClock::time_point(std::chrono::hours(500000));

    void SetUp() override {
        fs::remove_all(fDir);
        fs::create_directories(fDir);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(fDir, ec);
    }
    fs::path File() const { return fDir / kDevicesFileName; }
    TPairing::TOptions Options() {
        return {.devicesFile = File(), .codeLifetime = 300s, .now = [this] { return fNow; }};
    }
    std::string FileText() const {
        std::ifstream in(File(), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
};

TEST_F(PairingTest, ACodeServesOnceAndItsLinkGoesWithIt) {
    TPairing pairing(Options());
    const auto codes = pairing.NewCodes();
    ASSERT_EQ(codes.code.size(), 6u);
    EXPECT_EQ(codes.code.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_EQ(codes.link.size(), 32u);

    const auto paired = pairing.Pair(codes.code, "10.0.0.2", "Phone");
    ASSERT_EQ(paired.status, TPairing::TPairStatus::Paired);
    EXPECT_EQ(paired.token.size(), kTokenBytes * 2);
    EXPECT_EQ(pairing.Pair(codes.code, "10.0.0.3", "Other").status, TPairing::TPairStatus::WrongCode);
    EXPECT_EQ(pairing.Pair(codes.link, "10.0.0.3", "Other").status, TPairing::TPairStatus::WrongCode);

    // The link of another pair of codes pairs by itself.
    const auto more = pairing.NewCodes();
    EXPECT_EQ(pairing.Pair(more.link, "10.0.0.3", "Other").status, TPairing::TPairStatus::Paired);
    EXPECT_EQ(pairing.Devices().size(), 2u);
}

TEST_F(PairingTest, ACodeExpiresAfterItsLifetime) {
    TPairing pairing(Options());
    const auto late = pairing.NewCodes();
    const auto inTime = pairing.NewCodes();
    fNow += 299s;
    EXPECT_EQ(pairing.Pair(inTime.code, "10.0.0.2", "").status, TPairing::TPairStatus::Paired);
    fNow += 1s;
    EXPECT_EQ(pairing.Pair(late.code, "10.0.0.2", "").status, TPairing::TPairStatus::WrongCode);
    EXPECT_EQ(pairing.Pair(late.link, "10.0.0.2", "").status, TPairing::TPairStatus::WrongCode);
}

TEST_F(PairingTest, WrongGuessesAreLimitedPerAddressAndOverall) {
    TPairing pairing(Options());
    const auto codes = pairing.NewCodes();
    const std::string wrong = codes.code == "000000" ? "000001" : "000000";
    for (int i = 0; i < kMaxWrongGuessesPerAddress; ++i) {
        EXPECT_EQ(pairing.Pair(wrong, "10.0.0.2", "").status, TPairing::TPairStatus::WrongCode) << i;
    }
    // The sixth is not even looked at, the right code included.
    EXPECT_EQ(pairing.Pair(codes.code, "10.0.0.2", "").status, TPairing::TPairStatus::Limited);
    // Another address still may, and the window ends.
    EXPECT_EQ(pairing.Pair(codes.code, "10.0.0.3", "").status, TPairing::TPairStatus::Paired);
    fNow += kGuessWindow;
    const auto again = pairing.NewCodes();
    EXPECT_EQ(pairing.Pair(again.code, "10.0.0.2", "").status, TPairing::TPairStatus::Paired);

    // Many addresses together: the whole runs out, and the live codes are dropped with it.
    const auto spent = pairing.NewCodes();
    const std::string miss = spent.code == "000000" ? "000001" : "000000";
    for (int i = 0; i < kMaxWrongGuessesOverall; ++i) {
        EXPECT_EQ(pairing.Pair(miss, "10.1.0." + std::to_string(i), "").status, TPairing::TPairStatus::WrongCode);
    }
    EXPECT_EQ(pairing.Pair(spent.code, "10.2.0.1", "").status, TPairing::TPairStatus::Limited);
    fNow += kGuessWindow;
    EXPECT_EQ(pairing.Pair(spent.code, "10.2.0.1", "").status, TPairing::TPairStatus::WrongCode);
}

TEST_F(PairingTest, TheFileKeepsHashesForTheOwnerAloneAndRevokingEndsAKey) {
    std::string token, id;
    {
        TPairing pairing(Options());
        const auto paired = pairing.Pair(pairing.NewCodes().code, "10.0.0.2", "Phone");
        ASSERT_EQ(paired.status, TPairing::TPairStatus::Paired);
        token = paired.token;
        id = paired.device.id;
    }
    const std::string text = FileText();
    EXPECT_EQ(text.find(token), std::string::npos);
    EXPECT_NE(text.find(HexText(Sha256(token))), std::string::npos);
#ifndef _WIN32
    EXPECT_EQ(fs::status(File()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
#endif

    TPairing reloaded(Options());
    ASSERT_TRUE(reloaded.Authorize(token));
    EXPECT_EQ(reloaded.Authorize(token)->name, "Phone");
    EXPECT_FALSE(reloaded.Authorize(token.substr(1)));
    EXPECT_FALSE(reloaded.Authorize(""));
    std::string revoked;
    reloaded.onRevoked = [&revoked](const std::string& which) { revoked = which; };
    EXPECT_EQ(reloaded.Revoke(id), TPairing::TChange::Done);
    EXPECT_EQ(revoked, id);
    EXPECT_FALSE(reloaded.Authorize(token));
    EXPECT_FALSE(TPairing(Options()).Authorize(token));
    EXPECT_EQ(reloaded.Revoke(id), TPairing::TChange::NotFound);
}

TEST_F(PairingTest, AnUnreadableFileIsNeverWrittenOver) {
    std::ofstream(File()) << "{ not json";
    TPairing pairing(Options());
    EXPECT_TRUE(pairing.Unreadable());
    EXPECT_EQ(pairing.Pair(pairing.NewCodes().code, "10.0.0.2", "").status, TPairing::TPairStatus::WriteFailed);
    EXPECT_EQ(FileText(), "{ not json");
}

TEST_F(PairingTest, NamesAreCleanUniqueAndRenameable) {
    TPairing pairing(Options());
    const auto a = pairing.Pair(pairing.NewCodes().code, "10.0.0.2", "  Phone\n ");
    const auto b = pairing.Pair(pairing.NewCodes().code, "10.0.0.3", "Phone");
    const auto c = pairing.Pair(pairing.NewCodes().code, "10.0.0.4", "");
    EXPECT_EQ(a.device.name, "Phone");
    EXPECT_EQ(b.device.name, "Phone 2");
    EXPECT_EQ(c.device.name, "Device");
    EXPECT_EQ(pairing.Rename(b.device.id, "Phone"), TPairing::TChange::Exists);
    EXPECT_EQ(pairing.Rename(b.device.id, " \t"), TPairing::TChange::BadName);
    EXPECT_EQ(pairing.Rename(b.device.id, "Tablet"), TPairing::TChange::Done);
    EXPECT_EQ(pairing.Rename("nobody", "Tablet 2"), TPairing::TChange::NotFound);
    EXPECT_EQ(TPairing(Options()).Devices()[1].name, "Tablet");
    // Cut at a character, not inside one.
    const std::string longName = std::string(63, 'a') + "\xC3\xA9";
    EXPECT_EQ(CleanDeviceName(longName), std::string(63, 'a'));

    const struct {
        const char* userAgent;
        const char* name;
    } agents[] = {
        {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_2 like Mac OS X) AppleWebKit/605.1.15 Version/17.2 Mobile/15E148 Safari/604.1",
         "Safari on iPhone"},
        {"Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 Chrome/120.0 Mobile Safari/537.36", "Chrome on Android"},
        {"Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:121.0) Gecko/20100101 Firefox/121.0", "Firefox on Windows"},
        {"Mozilla/5.0 (Windows NT 10.0) AppleWebKit/537.36 Chrome/120.0 Safari/537.36 Edg/120.0", "Edge on Windows"},
        {"curl/8.5.0", ""},
    };
    for (const auto& agent : agents) EXPECT_EQ(DeviceNameFromUserAgent(agent.userAgent), agent.name) << agent.userAgent;
}

TEST(PairingGateTest, TheKeyComesFromTheBearerHeaderElseTheCookie) {
    const struct {
        const char* authorization;
        const char* cookie;
        const char* token;
    } cases[] = {
        {"Bearer abc", nullptr, "abc"},
        {"bearer abc", "orvatone_device=xyz", "abc"},
        {"Basic abc", "orvatone_device=xyz", ""},  // another scheme is no key, and no fallback
        {nullptr, "theme=dark; orvatone_device=xyz; lang=en", "xyz"},
        {nullptr, "xorvatone_device=xyz", ""},
        {nullptr, nullptr, ""},
    };
    for (const auto& c : cases) {
        THttpRequest req{boost::beast::http::verb::get, "/api/state", 11};
        if (c.authorization) req.set(boost::beast::http::field::authorization, c.authorization);
        if (c.cookie) req.set(boost::beast::http::field::cookie, c.cookie);
        EXPECT_EQ(RequestToken(req), c.token) << (c.authorization ? c.authorization : "") << " / "
                                              << (c.cookie ? c.cookie : "");
    }
    EXPECT_EQ(ParseWebAccess("Paired"), TWebAccess::Paired);
    EXPECT_EQ(ParseWebAccess("anyone"), TWebAccess::Anyone);
    EXPECT_EQ(ParseWebAccess("everyone"), std::nullopt);
    EXPECT_TRUE(SameBytes("abc", "abc"));
    EXPECT_FALSE(SameBytes("abc", "abd"));
    EXPECT_FALSE(SameBytes("abc", "abcd"));
    EXPECT_EQ(HexText(Sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace orv::web
