// The settings file reader and writer on any file bytes: read every key, write Port or
// Autostart, read again. The written key must read back as written and every other key
// must read as before; writing the same value twice changes nothing.
#include "platform/IniText.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void Fault(const char* what) {
    std::fprintf(stderr, "settings file: %s\n", what);
    std::abort();
}

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // First byte: which key and which value; the rest: the file as found on disk.
    const std::uint8_t choice = data[0];
    const std::string before(reinterpret_cast<const char*>(data + 1), size - 1);
    const char* key = (choice & 1) ? "Autostart" : "Port";
    const std::string value = (choice & 1) ? std::to_string((choice >> 1) & 1)
                                           : std::to_string(static_cast<unsigned>(choice) * 257u);

    const orv::TIniDocument document = orv::ParseIniText(before);
    // A header whose name is blank is written back without one (as the profile functions
    // do), which moves its keys into the section above; such files are outside the promise.
    for (std::size_t i = 1; i < document.sections.size(); ++i) {
        if (document.sections[i].name.empty()) return 0;
    }

    const std::string after = orv::ApplyIniWrite(before, "Setup", key, value);
    // A byte-order mark hidden behind leading white space (Ctrl-Z) comes out at the front
    // once the line is trimmed and written back, and is then read as one; the profile
    // functions do the same. Such files are outside the promise too.
    if (document.encoding == orv::TIniEncoding::Ansi &&
        (after.starts_with("\xEF\xBB\xBF") || after.starts_with("\xFF\xFE") || after.starts_with("\xFE\xFF"))) {
        return 0;
    }
    if (orv::IniLookup(after, "Setup", key) != value) Fault("the written key does not read back");
    if (orv::ApplyIniWrite(after, "Setup", key, value) != after) Fault("a second equal write changed the file");

    for (const auto& section : document.sections) {
        for (const auto& entry : section.keys) {
            if (SameName(section.name, "Setup") && SameName(entry.name, key)) continue;
            if (orv::IniLookup(before, section.name, entry.name) != orv::IniLookup(after, section.name, entry.name)) {
                Fault("another key changed");
            }
        }
    }
    // The write keeps the file's encoding and sections in order.
    const orv::TIniDocument reread = orv::ParseIniText(after);
    if (reread.encoding != document.encoding) Fault("encoding changed");
    if (reread.sections.size() < document.sections.size()) Fault("a section was lost");
    for (std::size_t i = 0; i < document.sections.size(); ++i) {
        if (reread.sections[i].name != document.sections[i].name) Fault("sections reordered");
    }
    return 0;
}
