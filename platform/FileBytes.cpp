#include "platform/FileBytes.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <fstream>
#include <iterator>
#include <random>
#include <system_error>

#if defined(__unix__)
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace orv {

namespace fs = std::filesystem;

std::optional<std::string> ReadFileBytes(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::status(path, ec);
    if (status.type() == fs::file_type::not_found) return std::string();
    if (ec || status.type() == fs::file_type::directory) return std::nullopt;
    try {
        std::ifstream in(path, std::ios::binary);
        if (!in) return std::nullopt;
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad()) return std::nullopt;
        return bytes;
    } catch (const std::exception&) {
        return std::nullopt;  // the stream library reports some read errors by raising
    }
}

bool ReplaceFile(const fs::path& path, const std::string& bytes) {
    std::random_device random;
    fs::path temp = path;
    temp += ".tmp" + std::to_string(random());
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
        std::error_code ignored;
        if (!out) {
            fs::remove(temp, ignored);
            return false;
        }
    }
    std::error_code ec;
#if defined(__unix__)
    // On disk before the rename, so a crash cannot leave an empty settings file.
    const int fd = ::open(temp.c_str(), O_RDONLY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    const auto perms = fs::status(path, ec).permissions();
    if (!ec) fs::permissions(temp, perms, ec);
    ec.clear();
#endif
    fs::rename(temp, path, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        return false;
    }
    return true;
}

bool ReplacePrivateFile(const fs::path& path, const std::string& bytes) {
#if defined(__unix__)
    std::random_device random;
    fs::path temp = path;
    temp += ".tmp" + std::to_string(random());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::size_t done = 0;
    bool ok = true;
    while (ok && done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    std::error_code ec;
    if (ok) fs::rename(temp, path, ec);
    if (!ok || ec) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        return false;
    }
    return true;
#else
    return ReplaceFile(path, bytes);
#endif
}

std::size_t RemoveStaleTemporaries(const fs::path& path) {
    // Compared as the system spells names (wide on Windows): a name the narrow code page
    // cannot hold must not stop the start.
    fs::path::string_type prefix = path.filename().native();
    for (const char c : {'.', 't', 'm', 'p'}) prefix.push_back(static_cast<fs::path::value_type>(c));
    std::error_code ec;
    fs::directory_iterator it(path.parent_path().empty() ? fs::path(".") : path.parent_path(), ec);
    if (ec) return 0;
    std::size_t removed = 0;
    for (const fs::directory_entry& entry : it) {
        const fs::path::string_type name = entry.path().filename().native();
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
        if (!std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                         [](auto c) { return c >= '0' && c <= '9'; })) {
            continue;
        }
        std::error_code type;
        if (!entry.is_regular_file(type)) continue;
        std::error_code gone;
        if (fs::remove(entry.path(), gone)) ++removed;
    }
    return removed;
}

TFileStamp FileStamp(const fs::path& path) {
    TFileStamp stamp;
    std::error_code ec;
    const auto time = fs::last_write_time(path, ec);
    if (ec) return stamp;
    const auto size = fs::file_size(path, ec);
    if (ec) return stamp;
    constexpr auto kCoarsest = std::chrono::seconds(2);
    return {true, time, size, fs::file_time_type::clock::now() - time < kCoarsest};
}

}  // namespace orv
