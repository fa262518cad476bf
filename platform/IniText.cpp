#include "platform/IniText.h"

#include "platform/Errors.h"
#include "platform/FileBytes.h"

#include <filesystem>
#include <system_error>

namespace orv {

namespace {

// The profile functions' white space: C isspace plus Ctrl-Z, the old end-of-file mark.
bool IsIniSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == 0x1A;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsIniSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsIniSpace(text.back())) text.remove_suffix(1);
    return text;
}

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    }
    return true;
}

std::string Utf16BytesToUtf8(std::string_view bytes, bool bigEndian) {
    std::u16string units;
    units.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto b0 = static_cast<unsigned char>(bytes[i]);
        const auto b1 = static_cast<unsigned char>(bytes[i + 1]);
        units += static_cast<char16_t>(bigEndian ? (b0 << 8) | b1 : (b1 << 8) | b0);
    }
    return ToUtf8(units);
}

std::string Utf8ToUtf16Bytes(std::string_view text, bool bigEndian) {
    std::string bytes;
    for (char16_t unit : FromUtf8(text)) {
        const char hi = static_cast<char>(unit >> 8);
        const char lo = static_cast<char>(unit & 0xFF);
        bytes += bigEndian ? hi : lo;
        bytes += bigEndian ? lo : hi;
    }
    return bytes;
}

// The first section named `name`, or nullptr.
TIniSection* FindSection(TIniDocument& document, std::string_view name) {
    for (auto& section : document.sections) {
        if (SameName(section.name, name)) return &section;
    }
    return nullptr;
}

TIniKey* FindKey(TIniSection& section, std::string_view name) {
    for (auto& key : section.keys) {
        if (SameName(key.name, name)) return &key;
    }
    return nullptr;
}

// How one key line is written back. Kept on its own: it is where the profile functions'
// spelling rules live (the key keeps the name it was loaded with).
std::string KeyLine(const TIniKey& key) {
    return key.value ? key.name + "=" + *key.value + "\r\n" : key.name + "\r\n";
}

}  // namespace

TIniDocument ParseIniText(std::string_view bytes) {
    TIniDocument document;
    std::string decoded;
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        document.encoding = TIniEncoding::Utf8Bom;
        bytes.remove_prefix(3);
    } else if (bytes.substr(0, 2) == "\xFF\xFE" || bytes.substr(0, 2) == "\xFE\xFF") {
        const bool bigEndian = bytes[0] == '\xFE';
        document.encoding = bigEndian ? TIniEncoding::Utf16Be : TIniEncoding::Utf16Le;
        decoded = Utf16BytesToUtf8(bytes.substr(2), bigEndian);
        bytes = decoded;
    }

    document.sections.push_back({});
    TIniSection* section = &document.sections.back();
    const TIniKey* previousKey = nullptr;

    std::size_t next = 0;
    while (next < bytes.size()) {
        const std::size_t start = next;
        // A line ends at the next LF; only a file with no LF left is split at CR.
        std::size_t end = bytes.find('\n', start);
        if (end == std::string_view::npos) end = bytes.find('\r', start);
        next = end == std::string_view::npos ? bytes.size() : end + 1;
        const std::string_view line = Trim(bytes.substr(start, next - start));
        if (line.empty()) continue;

        if (line.front() == '[') {
            const std::size_t close = line.rfind(']');
            if (close != std::string_view::npos && close > 0) {
                document.sections.push_back({std::string(Trim(line.substr(1, close - 1))), {}});
                section = &document.sections.back();
                previousKey = nullptr;
                continue;
            }
        }

        TIniKey key;
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            key.name = std::string(line);
        } else {
            key.name = std::string(Trim(line.substr(0, equals)));
            key.value = std::string(Trim(line.substr(equals + 1)));
        }
        // Runs of lines with an empty name collapse to the first one.
        if (!key.name.empty() || previousKey == nullptr || !previousKey->name.empty()) {
            section->keys.push_back(std::move(key));
            previousKey = &section->keys.back();
        }
    }
    return document;
}

std::string SerializeIni(const TIniDocument& document) {
    std::string text;
    for (const auto& section : document.sections) {
        if (!section.name.empty()) text += "[" + section.name + "]\r\n";
        for (const auto& key : section.keys) text += KeyLine(key);
    }
    switch (document.encoding) {
        case TIniEncoding::Ansi: return text;
        case TIniEncoding::Utf8Bom: return "\xEF\xBB\xBF" + text;
        case TIniEncoding::Utf16Le: return "\xFF\xFE" + Utf8ToUtf16Bytes(text, false);
        case TIniEncoding::Utf16Be: return "\xFE\xFF" + Utf8ToUtf16Bytes(text, true);
    }
    return text;
}

std::optional<std::string> IniLookup(std::string_view fileBytes, std::string_view sectionName,
                                     std::string_view keyName) {
    TIniDocument document = ParseIniText(fileBytes);
    TIniSection* section = FindSection(document, Trim(sectionName));
    if (!section) return std::nullopt;
    TIniKey* key = FindKey(*section, Trim(keyName));
    if (!key || !key->value) return std::nullopt;
    std::string value = *key->value;
    if (value.size() > 1 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    return value;
}

std::string ApplyIniWrite(std::string fileBytes, std::string_view sectionName,
                          std::string_view keyName, std::string_view value) {
    TIniDocument document = ParseIniText(fileBytes);
    sectionName = Trim(sectionName);
    keyName = Trim(keyName);
    // Leading white space of the value is dropped; trailing is kept.
    while (!value.empty() && IsIniSpace(value.front())) value.remove_prefix(1);

    TIniSection* section = FindSection(document, sectionName);
    if (!section) {
        document.sections.push_back({std::string(sectionName), {}});
        section = &document.sections.back();
    }
    TIniKey* key = FindKey(*section, keyName);
    if (!key) {
        section->keys.push_back({std::string(keyName), std::nullopt});
        key = &section->keys.back();
    } else if (key->value && *key->value == value) {
        return fileBytes;  // no change: the file is not rewritten
    }
    key->value = std::string(value);
    return SerializeIni(document);
}

namespace fs = std::filesystem;

UString TIniTextFile::ReadString(const UString& section, const UString& key,
                                 const UString& defaultValue) {
    const auto bytes = ReadFileBytes(fs::path(fPath));
    if (!bytes) return defaultValue;
    const auto value = IniLookup(*bytes, ToUtf8(section), ToUtf8(key));
    return value ? FromUtf8(*value) : defaultValue;
}

void TIniTextFile::WriteString(const UString& section, const UString& key, const UString& value) {
    const fs::path path(fPath);
    // What cannot be read cannot be kept: refuse rather than write over it.
    const auto bytes = ReadFileBytes(path);
    if (!bytes) throw IniWriteError(ToUtf8(fPath));
    std::error_code ec;
    const bool exists = fs::exists(path, ec);
    const std::string updated = ApplyIniWrite(*bytes, ToUtf8(section), ToUtf8(key), ToUtf8(value));
    if (exists && updated == *bytes) return;
    if (!ReplaceFile(path, updated)) throw IniWriteError(ToUtf8(fPath));
}

}  // namespace orv
