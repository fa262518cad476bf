// Whole-file reads and writes for the program's own files (settings, presets): a write
// never leaves a file half written, whatever happens during it.
#pragma once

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

}  // namespace orv
