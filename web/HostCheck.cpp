#include "web/HostCheck.h"

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <cctype>

namespace orv::web {

std::string AsciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

namespace {

std::string_view Trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

// Four decimal numbers of 0-255 without leading zeros: what every IPv4 parser takes, checked
// without one (the common Host of a phone on the network).
bool IsPlainIpv4(std::string_view text) {
    int parts = 0;
    while (parts < 4) {
        std::size_t digits = 0;
        unsigned value = 0;
        while (digits < text.size() && digits < 4 && text[digits] >= '0' && text[digits] <= '9') {
            value = value * 10 + static_cast<unsigned>(text[digits] - '0');
            ++digits;
        }
        if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && text[0] == '0')) return false;
        text.remove_prefix(digits);
        ++parts;
        if (parts < 4) {
            if (text.empty() || text.front() != '.') return false;
            text.remove_prefix(1);
        }
    }
    return text.empty();
}

bool IsIpLiteral(std::string_view text) {
    if (IsPlainIpv4(text)) return true;
    boost::system::error_code ec;
    boost::asio::ip::make_address(std::string(text), ec);
    return !ec;
}

// The name of a Host header ("name:port", "[v6]:port"); the port may be missing.
std::string_view NameOf(std::string_view host) {
    if (!host.empty() && host.front() == '[') {
        const std::size_t close = host.find(']');
        return close == std::string_view::npos ? std::string_view() : host.substr(1, close - 1);
    }
    const std::size_t colon = host.rfind(':');
    return colon == std::string_view::npos ? host : host.substr(0, colon);
}

std::string_view FirstLabel(std::string_view name) { return name.substr(0, name.find('.')); }

std::string HtmlEscape(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default:
            // Control characters never reach a header, but a page is no place for them either.
            out += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
        }
    }
    return out;
}

}  // namespace

bool HostAllowed(std::string_view host, const THostNames& names) {
    std::string_view name = NameOf(host);
    if (name.empty()) return false;
    if (host.front() == '[') return IsIpLiteral(name);
    if (IsIpLiteral(name)) return true;
    if (name.back() == '.') name.remove_suffix(1);  // a fully qualified form
    const std::string lower = AsciiLower(name);
    if (lower.empty()) return false;
    if (lower == "localhost") return true;
    for (const auto& allowed : names.webHosts) {
        if (allowed == "*" || allowed == lower) return true;
    }
    const std::string own = AsciiLower(FirstLabel(names.ownName));
    return !own.empty() && FirstLabel(lower) == own;
}

std::vector<std::string> ParseWebHosts(std::string_view setting) {
    std::vector<std::string> out;
    while (!setting.empty()) {
        const std::size_t comma = setting.find(',');
        std::string_view item = Trim(setting.substr(0, comma));
        if (!item.empty() && item.back() == '.') item.remove_suffix(1);
        if (!item.empty()) out.push_back(AsciiLower(item));
        if (comma == std::string_view::npos) break;
        setting.remove_prefix(comma + 1);
    }
    return out;
}

bool AcceptsHtml(std::string_view accept) { return AsciiLower(accept).find("text/html") != std::string::npos; }

std::string RefusalPage(std::string_view host) {
    const std::string name = HtmlEscape(NameOf(host).empty() ? host : NameOf(host));
    return "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
           "<meta name=\"color-scheme\" content=\"light dark\"><title>Orvatone: name not allowed</title>"
           "<style>body{font:16px/1.5 system-ui,sans-serif;max-width:36em;margin:2em auto;padding:0 1em}"
           "code{font-size:.95em;padding:.1em .3em;border-radius:.3em;background:rgba(127,127,127,.18)}</style>"
           "</head><body><h1>This name is not allowed</h1>"
           "<p>The Orvatone web remote does not answer to the name <code>" +
           name +
           "</code>. It answers to its PC&#39;s address, its PC&#39;s own name (also with "
           "<code>.local</code> or the router&#39;s domain after it) and <code>localhost</code>, so that "
           "a page on another site cannot reach it under a name of its own.</p>"
           "<p>To allow this name, add it to the setting <code>" +
           std::string(kWebHostsKey) +
           "</code> in the section <code>[Setup]</code> of the settings file <code>OrvatoneServer.ini</code> "
           "(several names separated by commas), then restart Orvatone:</p><pre><code>[Setup]\n" +
           std::string(kWebHostsKey) + "=" + name +
           "</code></pre><p>Or open the page by the PC&#39;s address, as Orvatone shows it on the PC.</p>"
           "</body></html>\n";
}

}  // namespace orv::web
