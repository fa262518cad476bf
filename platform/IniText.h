// Our own reader and writer of INI text, made to give the same bytes as the Windows
// profile-string functions (GetPrivateProfileStringW / WritePrivateProfileStringW as Wine
// implements them) so that the Linux host and the Windows program keep the same file.
//
// Those functions do not edit a file in place: they load it into sections and keys and
// write all of it back. Loading trims every line, drops blank lines, keeps comments and
// other lines as keys without a value; writing emits "[name]" and "key=value" lines with
// CR LF ends. A write that changes nothing leaves the file untouched.
#pragma once

#include "platform/PlatformTypes.h"
#include "platform/RunTime.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

struct TIniKey {
    std::string name;
    std::optional<std::string> value;  // nullopt: a line without "=" (a comment, say)
};

struct TIniSection {
    std::string name;  // empty for the lines before the first header (written without one)
    std::vector<TIniKey> keys;
};

enum class TIniEncoding { Ansi, Utf8Bom, Utf16Le, Utf16Be };

struct TIniDocument {
    TIniEncoding encoding = TIniEncoding::Ansi;
    std::vector<TIniSection> sections;  // sections[0] is the unnamed one, always present
};

// Bytes of a file (empty for a missing one) to sections and keys, and back.
TIniDocument ParseIniText(std::string_view fileBytes);
std::string SerializeIni(const TIniDocument& document);

// The value of `key` in `section` (names without regard to ASCII letter case; the first
// match of each wins), one pair of enclosing quotes removed; nullopt when there is none.
std::optional<std::string> IniLookup(std::string_view fileBytes, std::string_view section,
                                     std::string_view key);

// The file's bytes after writing `key`=`value` into `section`: a missing section is
// appended at the end, a missing key after the last line of its section. Returns
// `fileBytes` unchanged when the key already holds `value`.
std::string ApplyIniWrite(std::string fileBytes, std::string_view section, std::string_view key,
                          std::string_view value);

// An IIniFile over a real file. Each WriteString goes to disk at once, through a temporary
// file in the same folder renamed over the old one, so a failed write leaves the old file
// whole; it raises IniWriteError("Unable to write to <path>").
class TIniTextFile : public IIniFile {
public:
    explicit TIniTextFile(UString path) : fPath(std::move(path)) {}

    UString ReadString(const UString& section, const UString& key,
                       const UString& defaultValue) override;
    void WriteString(const UString& section, const UString& key, const UString& value) override;
    void UpdateFile() override {}

private:
    UString fPath;
};

}  // namespace orv
