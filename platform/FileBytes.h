// Whole-file reads and writes for the program's own files (settings, presets): a write
// never leaves a file half written, whatever happens during it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace orv {

// The file's bytes; empty text when it does not exist; nullopt when it exists but cannot
// be read (a folder, no access).
std::optional<std::string> ReadFileBytes(const std::filesystem::path& path);

// Writes `bytes` to a new file beside `path`, then renames it over `path`: on failure the
// old file is left whole. false when it failed.
bool ReplaceFile(const std::filesystem::path& path, const std::string& bytes);
// ReplaceFile for a file only its owner may read (mode 0600 on POSIX, from the moment it is
// made; on Windows the user's own folder's access rules).
bool ReplacePrivateFile(const std::filesystem::path& path, const std::string& bytes);

// Removes the new files ReplaceFile left beside `path` when the program was killed during a
// write (`path` + ".tmp" + digits: ours, and nobody else's name). How many it removed.
std::size_t RemoveStaleTemporaries(const std::filesystem::path& path);

// When the file was last written and its size, to tell cheaply whether it changed since.
struct TFileStamp {
    bool exists = false;
    std::filesystem::file_time_type time{};
    std::uintmax_t size = 0;
    // Written so shortly before the stamp was taken that a second write of the same size may
    // carry the same time (file systems keep it coarsely: Windows' tick, FAT's 2 s): such a
    // stamp tells nothing, and the bytes are to be compared.
    bool racy = false;
    bool operator==(const TFileStamp& other) const {
        return !racy && !other.racy && exists == other.exists && time == other.time && size == other.size;
    }
};
TFileStamp FileStamp(const std::filesystem::path& path);

}  // namespace orv
