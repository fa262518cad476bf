// From the PC to the phone: which addresses are offered and in which order, the URLs and
// /api/info built from them, the names the Host check takes, and the refusal page.
#include "platform/NetworkAddresses.h"
#include "web/HostCheck.h"
#include "web/HttpApi.h"
#include "web/Info.h"
#include "web/WebApi.h"
#include "web/WebPage.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace orv {
namespace {

TInterfaceAddress Up(std::string name, std::string address, bool gateway = false) {
    TInterfaceAddress a;
    a.interfaceName = std::move(name);
    a.address = std::move(address);
    a.ipv6 = a.address.find(':') != std::string::npos;
    a.up = true;
    a.hasGateway = gateway;
    return a;
}

TEST(PhoneAddresses, TheLanComesFirstAndWhatAPhoneCannotUseIsLeftOut) {
    TInterfaceAddress loopback = Up("lo", "127.0.0.1");
    loopback.loopback = true;
    TInterfaceAddress down = Up("eth1", "192.168.9.9", true);
    down.up = false;
    const std::vector<TInterfaceAddress> all = {
        loopback,
        Up("vpn0", "10.8.0.2"),                     // private, no gateway: a VPN
        Up("docker0", "172.17.0.1"),                // private, no gateway
        Up("eth0", "fe80::1%eth0", true),           // link-local: no
        Up("wan", "203.0.113.5", true),             // public
        Up("eth0", "2001:db8::5", true),            // global IPv6
        Up("eth0", "fd00::5", true),                // unique-local IPv6
        Up("eth0", "192.168.1.20", true),           // the LAN
        Up("eth0", "169.254.3.3"),                  // IPv4 link-local: last of IPv4
        down,
        Up("alias", "192.168.1.20", true),          // seen already
        Up("odd", "not an address"),
        Up("lo6", "::1"),
    };
    EXPECT_EQ(PhoneAddresses(all), (std::vector<std::string>{"192.168.1.20", "10.8.0.2", "172.17.0.1", "203.0.113.5",
                                                             "169.254.3.3", "fd00::5", "2001:db8::5"}));
    EXPECT_TRUE(PhoneAddresses({}).empty());
    EXPECT_EQ(UrlHost("fd00::5"), "[fd00::5]");
    EXPECT_EQ(UrlHost("10.0.0.1"), "10.0.0.1");
}

TEST(SiteInfo, UrlsAndJson) {
    web::TSiteInfo info{.hostName = "Studio.home", .announcedName = "Studio.local", .webPort = 52080,
                        .linePort = 52000, .addresses = {"192.168.1.20", "fd00::5"}};
    EXPECT_EQ(web::PageUrls(info), (std::vector<std::string>{"http://192.168.1.20:52080/", "http://[fd00::5]:52080/",
                                                             "http://studio.local:52080/"}));
    const auto json = nlohmann::json::parse(web::InfoJson(info));
    EXPECT_EQ(json.at("name"), "Orvatone");
    EXPECT_EQ(json.at("version"), web::ProgramVersion());
    EXPECT_EQ(json.at("host"), "Studio.home");
    EXPECT_EQ(json.at("webPort"), 52080);
    EXPECT_EQ(json.at("linePort"), 52000);
    EXPECT_EQ(json.at("urls").size(), 3u);
    // Present and null on the card, whose dB per level nobody knows; the page draws in levels then.
    ASSERT_TRUE(json.contains("dbPerLevel"));
    EXPECT_TRUE(json.at("dbPerLevel").is_null());
    info.dbPerLevel = 1.5;
    EXPECT_EQ(nlohmann::json::parse(web::InfoJson(info)).at("dbPerLevel"), 1.5);
    // The page's pace for a drag: per frame where a change is cheap, throttled on the card.
    EXPECT_EQ(json.at("cheapChanges"), false);
    info.cheapChanges = true;
    EXPECT_EQ(nlohmann::json::parse(web::InfoJson(info)).at("cheapChanges"), true);
    // Where the PipeWire equalizer plays: the output, with its card's port where it has one.
    EXPECT_TRUE(json.at("output").is_null());
    info.output = TPlaybackOutput{"alsa_output.pci", "Built-in Audio", "Headphones", "analog-output-headphones"};
    EXPECT_EQ(nlohmann::json::parse(web::InfoJson(info)).at("output"),
              (nlohmann::json{{"name", "alsa_output.pci"},
                              {"description", "Built-in Audio"},
                              {"route", "Headphones"},
                              {"routeName", "analog-output-headphones"}}));
    // NAME.local only while something announces it: else no phone could resolve it.
    info.announcedName.clear();
    EXPECT_EQ(web::PageUrls(info).size(), 2u);
    EXPECT_EQ(nlohmann::json::parse(web::InfoJson(info)).at("urls").size(), 2u);
    // A name that cannot stand in a URL gets no URL of its own; the addresses still do.
    info.announcedName = "my pc";
    EXPECT_EQ(web::PageUrls(info).size(), 2u);
    info.announcedName.clear();
    info.addresses.clear();
    EXPECT_TRUE(web::PageUrls(info).empty());
}

TEST(HostCheck, WebHostsAddNamesAndAStarTakesAll) {
    const web::THostNames names{"studio", web::ParseWebHosts(" Remote.Example , ,eq.home. ")};
    EXPECT_EQ(names.webHosts, (std::vector<std::string>{"remote.example", "eq.home"}));
    for (const char* host : {"remote.example", "REMOTE.example:52080", "eq.home", "eq.home.", "studio.lan"}) {
        EXPECT_TRUE(web::HostAllowed(host, names)) << host;
    }
    for (const char* host : {"example", "x.remote.example", "eq.home.evil", "evil.example"}) {
        EXPECT_FALSE(web::HostAllowed(host, names)) << host;
    }
    EXPECT_TRUE(web::HostAllowed("anything.example:1", web::THostNames{"", {"*"}}));
    EXPECT_FALSE(web::HostAllowed("", web::THostNames{"", {"*"}}));
    // No own name known: only literals, localhost and WebHosts.
    EXPECT_FALSE(web::HostAllowed(".lan", web::THostNames{"", {}}));
}

TEST(HostCheck, TheRefusalPageNamesTheSettingAndEscapesTheName) {
    const std::string page = web::RefusalPage("<script>x</script>.example:52080");
    EXPECT_EQ(page.find("<script>"), std::string::npos);
    EXPECT_NE(page.find("<code>&lt;script&gt;x&lt;/script&gt;.example</code>"), std::string::npos) << page;
    EXPECT_NE(page.find("WebHosts=&lt;script&gt;"), std::string::npos);
    EXPECT_NE(page.find("[Setup]"), std::string::npos);
    EXPECT_TRUE(web::AcceptsHtml("text/html,application/xhtml+xml,*/*;q=0.8"));
    EXPECT_FALSE(web::AcceptsHtml("application/json"));
    EXPECT_FALSE(web::AcceptsHtml(""));
}

TEST(WebRoutes, InfoAndThePagesFiles) {
    const auto info = web::THttpApi::Route("GET", "/api/info");
    ASSERT_TRUE(info.Matched());
    EXPECT_EQ(web::THttpApi::Routes()[info.row].pattern.path, "/api/info");
    EXPECT_EQ(web::THttpApi::Route("PUT", "/api/info").status, 405u);
    for (const char* file : {"phone.js", "phone.css", "qrcode.js", "qrcode-license.txt", "manifest.webmanifest",
                             "icon-192.png", "icon-512.png", "apple-touch-icon.png"}) {
        const auto route = web::THttpApi::Route("GET", std::string("/") + file);
        EXPECT_TRUE(route.Matched()) << file;
        EXPECT_EQ(route.name, file);
        ASSERT_TRUE(web::FindPageFile(file)) << file;
    }
    EXPECT_EQ(web::FindPageFile("manifest.webmanifest")->contentType, "application/manifest+json");
    EXPECT_EQ(web::THttpApi::Route("GET", "/missing.js").status, 404u);
    EXPECT_EQ(web::THttpApi::Route("GET", "/api/../qrcode.js").status, 404u);
}

}  // namespace
}  // namespace orv
