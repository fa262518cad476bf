// Our INI reader and writer (platform/IniText) against the system's profile functions, byte
// for byte: for each starting file, the two writes SaveSettings makes are applied once with
// WritePrivateProfileStringW to a real file and once with ApplyIniWrite to the same bytes,
// and the results must be equal; reads are compared with GetPrivateProfileStringW.
//
//   IniCompare.exe [FOLDER]     scratch files go to FOLDER (default: the temp folder)
#include "platform/IniText.h"

#include <windows.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

struct Case {
    const char* name;
    std::optional<std::string> bytes;  // nullopt: no file at all
};

const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = {
        {"missing file", std::nullopt},
        {"empty file", std::string()},
        {"only other sections", "[Other]\r\nKey=1\r\n[More]\r\nA=b\r\n"},
        {"lower-case section", "[setup]\r\nPort=8080\r\n"},
        {"keys in other case", "[Setup]\r\nPORT=8080\r\nautostart=1\r\n"},
        {"comments", "; settings\r\n[Setup]\r\n; the port\r\nPort=8080\r\n# other\r\n"},
        {"CRLF file", "[Setup]\r\nPort=8080\r\nAutostart=1\r\n"},
        {"LF file", "[Setup]\nPort=8080\nAutostart=1\n"},
        {"no trailing newline", "[Setup]\r\nPort=8080"},
        {"both keys present", "[Setup]\r\nPort=4464\r\nAutostart=1\r\n"},
        {"both keys present, other order", "[Setup]\r\nAutostart=0\r\nPort=1\r\n"},
        {"duplicate sections", "[Setup]\r\nPort=1\r\n[Other]\r\nX=y\r\n[Setup]\r\nPort=2\r\nAutostart=1\r\n"},
        {"Setup between others", "[A]\r\nx=1\r\n[Setup]\r\nPort=9\r\n[B]\r\ny=2\r\n"},
        {"spaces around equals", "[Setup]\r\nPort = 8080\r\n  Autostart  =  1  \r\n"},
        {"blank lines", "\r\n[Setup]\r\n\r\nPort=8080\r\n\r\n[Other]\r\nk=v\r\n"},
        {"lines before any section", "orphan=1\r\n[Setup]\r\nPort=8080\r\n"},
        {"line without equals", "[Setup]\r\njunk line\r\nPort=8080\r\n"},
        {"quoted value", "[Setup]\r\nPort=\"8080\"\r\n"},
        {"section header with blanks", "[ Setup ]\r\nPort=8080\r\n"},
        {"duplicate keys", "[Setup]\r\nPort=1\r\nPort=2\r\n"},
        {"values already written", "[Setup]\r\nPort=4464\r\nAutostart=1\r\n"},
        {"empty values", "[Setup]\r\nPort=\r\nAutostart=\r\n"},
        {"tabs", "\t[Setup]\t\r\n\tPort\t=\t8080\t\r\n"},
        {"UTF-8 byte order mark", "\xEF\xBB\xBF[Setup]\r\nPort=8080\r\n"},
        {"UTF-16LE file", std::string("\xFF\xFE[\0S\0e\0t\0u\0p\0]\0\r\0\n\0P\0o\0r\0t\0=\0001\0\r\0\n\0", 36)},
    };
    return cases;
}

// The values SaveSettings writes, different from most starting files so that keys change.
constexpr const char* kPortValue = "4464";
constexpr const char* kAutostartValue = "1";

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

std::string Shown(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n\n      ";
        else if (c < 0x20 || c >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else out += static_cast<char>(c);
    }
    return out;
}

bool WriteBytes(const std::wstring& path, const std::string& bytes) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const BOOL ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    return ok && written == bytes.size();
}

std::optional<std::string> ReadBytes(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    std::string bytes;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
    CloseHandle(file);
    return bytes;
}

int gFailures = 0;

void Mismatch(const char* what, const std::string& name, const std::string& system,
              const std::string& ours) {
    ++gFailures;
    std::printf("MISMATCH %s: %s\n  system: %s\n  ours:   %s\n", what, name.c_str(),
                Shown(system).c_str(), Shown(ours).c_str());
}

void CompareWrites(const std::wstring& folder, const Case& c, int index) {
    const std::wstring path = folder + L"\\write-" + std::to_wstring(index) + L".ini";
    DeleteFileW(path.c_str());
    if (c.bytes && !WriteBytes(path, *c.bytes)) {
        std::printf("ERROR cannot write %s\n", c.name);
        ++gFailures;
        return;
    }
    const bool ok1 = WritePrivateProfileStringW(L"Setup", L"Port", Wide(kPortValue).c_str(), path.c_str());
    const bool ok2 =
        WritePrivateProfileStringW(L"Setup", L"Autostart", Wide(kAutostartValue).c_str(), path.c_str());
    WritePrivateProfileStringW(nullptr, nullptr, nullptr, path.c_str());  // flush the cache
    const std::string system = ReadBytes(path).value_or("<no file>");

    std::string ours = c.bytes.value_or(std::string());
    ours = orv::ApplyIniWrite(ours, "Setup", "Port", kPortValue);
    ours = orv::ApplyIniWrite(ours, "Setup", "Autostart", kAutostartValue);

    if (!ok1 || !ok2) {
        std::printf("ERROR WritePrivateProfileStringW failed for %s\n", c.name);
        ++gFailures;
    } else if (system != ours) {
        Mismatch("write", c.name, system, ours);
    } else {
        std::printf("ok write: %s\n", c.name);
    }
}

void CompareReads(const std::wstring& folder, const Case& c, int index) {
    const std::wstring path = folder + L"\\read-" + std::to_wstring(index) + L".ini";
    DeleteFileW(path.c_str());
    if (c.bytes) WriteBytes(path, *c.bytes);
    const std::string bytes = c.bytes.value_or(std::string());
    const char* keys[][2] = {{"Setup", "Port"}, {"Setup", "Autostart"}, {"SETUP", "port"},
                             {"Other", "Key"},  {"Setup", "Missing"},   {"More", "A"}};
    bool allOk = true;
    for (const auto& k : keys) {
        wchar_t buffer[256] = {};
        GetPrivateProfileStringW(Wide(k[0]).c_str(), Wide(k[1]).c_str(), L"<default>", buffer, 256,
                                 path.c_str());
        const std::wstring wide = buffer;
        const std::string system(wide.begin(), wide.end());
        const std::string ours = orv::IniLookup(bytes, k[0], k[1]).value_or("<default>");
        if (system != ours) {
            Mismatch("read", std::string(c.name) + " [" + k[0] + "] " + k[1], system, ours);
            allOk = false;
        }
    }
    if (allOk) std::printf("ok read:  %s\n", c.name);
}

}  // namespace

int main(int argc, char** argv) {
    std::wstring folder;
    if (argc > 1) {
        folder = Wide(argv[1]);
    } else {
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        folder = temp;
        if (!folder.empty() && folder.back() == L'\\') folder.pop_back();
    }
    folder += L"\\ini-compare";
    CreateDirectoryW(folder.c_str(), nullptr);

    int index = 0;
    for (const Case& c : Cases()) {
        CompareWrites(folder, c, index);
        CompareReads(folder, c, index);
        ++index;
    }
    std::printf("%d cases, %d mismatches\n", index, gFailures);
    return gFailures == 0 ? 0 : 1;
}
