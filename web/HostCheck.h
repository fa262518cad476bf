// Which names the web remote answers to (the Host header), and what a browser sees when its
// name is refused. Against DNS rebinding: a page elsewhere that gets its own name pointed at
// this machine must not reach the API.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orv::web {

struct THostNames {
    std::string ownName;                 // this machine's name; empty when unknown
    std::vector<std::string> webHosts;   // [Setup] WebHosts=, lower case; "*" takes every name
};

// Accepted: an IP literal, "localhost", the machine's own name, NAME.local, any name whose
// first label is the machine's name (NAME.lan, NAME.fritz.box), and the WebHosts names;
// any letter case, with or without a port or a final dot.
bool HostAllowed(std::string_view host, const THostNames& names);

// ASCII letters to lower case (header values, host names, route words).
std::string AsciiLower(std::string_view text);

// "a.example, B.example ,*" -> {"a.example", "b.example", "*"}: trimmed, lower case, no empty.
std::vector<std::string> ParseWebHosts(std::string_view setting);

// The Accept header asks for a page (a browser's navigation), not JSON.
bool AcceptsHtml(std::string_view accept);

// The page a browser gets for a refused name: which name, and how to allow it. It says
// nothing about this machine (no addresses, no names), since a rebinding page can read it.
std::string RefusalPage(std::string_view host);

// The settings line that allows a name, as the refusal page and the docs show it.
inline constexpr const char* kWebHostsKey = "WebHosts";

}  // namespace orv::web
