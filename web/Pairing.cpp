#include "web/Pairing.h"

#include "platform/FileBytes.h"
#include "platform/Secrets.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

namespace orv::web {

namespace {

// The file keeps a device's last sighting at most this stale: not every request writes.
constexpr std::int64_t kSeenWriteSeconds = 600;

std::int64_t Seconds(TWallClock::time_point t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

std::string RandomHex(std::size_t bytes) {
    std::vector<std::uint8_t> buffer(bytes);
    SystemRandomBytes(buffer);
    return HexText(buffer);
}

// Six digits, uniformly: 32-bit draws past the last whole million are drawn again.
std::string RandomDigits() {
    constexpr std::uint32_t kRange = 1000000;
    constexpr std::uint32_t kLimit = 0xFFFFFFFFu - 0xFFFFFFFFu % kRange;
    for (;;) {
        std::array<std::uint8_t, 4> bytes{};
        SystemRandomBytes(bytes);
        const std::uint32_t value = static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
                                    static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
        if (value >= kLimit) continue;
        std::string digits = std::to_string(value % kRange);
        return std::string(6 - digits.size(), '0') + digits;
    }
}

std::string TokenHash(std::string_view token) { return HexText(Sha256(token)); }

bool ReadDevices(const std::filesystem::path& path, std::vector<TDevice>& devices) {
    const auto bytes = ReadFileBytes(path);
    if (!bytes) return false;
    if (bytes->empty()) return true;
    const auto value = nlohmann::json::parse(*bytes, nullptr, false);
    if (!value.is_object() || !value.contains("devices") || !value["devices"].is_array()) return false;
    for (const auto& item : value["devices"]) {
        if (!item.is_object()) return false;
        TDevice device;
        try {
            device.id = item.at("id").get<std::string>();
            device.name = item.at("name").get<std::string>();
            device.tokenHash = item.at("tokenHash").get<std::string>();
            device.pairedAt = item.value("pairedAt", std::int64_t{0});
            device.lastSeen = item.value("lastSeen", std::int64_t{0});
        } catch (const nlohmann::json::exception&) {
            return false;
        }
        if (device.id.empty() || device.tokenHash.size() != 64) return false;
        devices.push_back(std::move(device));
    }
    return true;
}

}  // namespace

std::string CleanDeviceName(std::string_view name) {
    std::string clean;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) continue;
        clean += c;
    }
    const auto first = clean.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    clean = clean.substr(first, clean.find_last_not_of(' ') - first + 1);
    if (clean.size() > kMaxDeviceNameChars) {
        std::size_t cut = kMaxDeviceNameChars;
        // Back to the start of a character: a continuation byte is 10xxxxxx.
        while (cut > 0 && (static_cast<unsigned char>(clean[cut]) & 0xC0) == 0x80) --cut;
        clean.resize(cut);
        clean = clean.substr(0, clean.find_last_not_of(' ') + 1);
    }
    return clean;
}

std::string DeviceNameFromUserAgent(std::string_view ua) {
    const auto has = [ua](std::string_view word) { return ua.find(word) != std::string_view::npos; };
    std::string browser;
    if (has("orvatone/")) return "orvatone client";
    if (has("Edg/")) browser = "Edge";
    else if (has("Firefox/") || has("FxiOS/")) browser = "Firefox";
    else if (has("SamsungBrowser/")) browser = "Samsung Internet";
    else if (has("Chrome/") || has("CriOS/")) browser = "Chrome";
    else if (has("Safari/")) browser = "Safari";
    std::string system;
    if (has("iPhone")) system = "iPhone";
    else if (has("iPad")) system = "iPad";
    else if (has("Android")) system = "Android";
    else if (has("Windows")) system = "Windows";
    else if (has("Mac OS X") || has("Macintosh")) system = "Mac";
    else if (has("CrOS")) system = "Chromebook";
    else if (has("Linux")) system = "Linux";
    if (browser.empty()) return system;
    return system.empty() ? browser : browser + " on " + system;
}

TPairing::TPairing(TOptions options) : fOptions(std::move(options)) {
    if (!fOptions.devicesFile.empty() && !ReadDevices(fOptions.devicesFile, fDevices)) {
        fDevices.clear();
        fUnreadable = true;
    }
}

TWallClock::time_point TPairing::Now() const { return fOptions.now ? fOptions.now() : TWallClock::now(); }

bool TPairing::WriteLocked() {
    if (fOptions.devicesFile.empty()) return true;
    if (fUnreadable) return false;
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const TDevice& d : fDevices) {
        list.push_back({{"id", d.id}, {"name", d.name}, {"tokenHash", d.tokenHash}, {"pairedAt", d.pairedAt},
                        {"lastSeen", d.lastSeen}});
    }
    return ReplacePrivateFile(fOptions.devicesFile, nlohmann::ordered_json{{"devices", list}}.dump(2) + "\n");
}

TPairing::TCodes TPairing::NewCodes() {
    TLiveCodes live{RandomDigits(), RandomHex(16), Now() + fOptions.codeLifetime};
    std::lock_guard lock(fMutex);
    const auto now = Now();
    std::erase_if(fCodes, [now](const TLiveCodes& c) { return c.expires <= now; });
    if (fCodes.size() >= kMaxLiveCodes) fCodes.erase(fCodes.begin());
    fCodes.push_back(live);
    return {live.code, live.link, fOptions.codeLifetime};
}

void TPairing::ForgetOldGuessesLocked(TWallClock::time_point now) {
    std::erase_if(fWrongByPeer, [now](const auto& entry) { return now - entry.second.since >= kGuessWindow; });
    if (now - fWrongOverall.since >= kGuessWindow) fWrongOverall = {};
}

std::string TPairing::UniqueNameLocked(std::string_view name, const std::string& exceptId) const {
    std::string base = CleanDeviceName(name);
    if (base.empty()) base = "Device";
    const auto taken = [this, &exceptId](const std::string& candidate) {
        return std::any_of(fDevices.begin(), fDevices.end(),
                           [&](const TDevice& d) { return d.id != exceptId && d.name == candidate; });
    };
    if (!taken(base)) return base;
    for (int n = 2;; ++n) {
        std::string suffix(1, ' ');
        suffix += std::to_string(n);
        std::string candidate = CleanDeviceName(base.substr(0, kMaxDeviceNameChars - suffix.size()));
        candidate.append(suffix);
        if (!taken(candidate)) return candidate;
    }
}

TPairing::TPairResult TPairing::Pair(std::string_view code, std::string_view peer, std::string_view name) {
    // Made before the lock: the system's random source may block early at boot.
    const std::string token = RandomHex(kTokenBytes);
    const std::string id = RandomHex(8);
    std::lock_guard lock(fMutex);
    const auto now = Now();
    ForgetOldGuessesLocked(now);
    const auto peerGuesses = fWrongByPeer.find(peer);
    if ((peerGuesses != fWrongByPeer.end() && peerGuesses->second.wrong >= kMaxWrongGuessesPerAddress) ||
        fWrongOverall.wrong >= kMaxWrongGuessesOverall) {
        return {TPairStatus::Limited, {}, {}};
    }
    std::erase_if(fCodes, [now](const TLiveCodes& c) { return c.expires <= now; });
    // Every live code is looked at, each in constant time, whichever matches.
    auto match = fCodes.end();
    for (auto it = fCodes.begin(); it != fCodes.end(); ++it) {
        const bool same = SameBytes(code, it->code) | SameBytes(code, it->link);
        if (same && match == fCodes.end()) match = it;
    }
    if (match == fCodes.end()) {
        auto& guesses = fWrongByPeer[std::string(peer)];
        if (guesses.wrong == 0) guesses.since = now;
        ++guesses.wrong;
        if (fWrongOverall.wrong == 0) fWrongOverall.since = now;
        if (++fWrongOverall.wrong >= kMaxWrongGuessesOverall) fCodes.clear();
        return {TPairStatus::WrongCode, {}, {}};
    }
    if (fDevices.size() >= kMaxDevices) return {TPairStatus::Full, {}, {}};
    fCodes.erase(match);  // once, also when the write below fails
    fWrongByPeer.erase(std::string(peer));
    TDevice device{id, UniqueNameLocked(name, {}), TokenHash(token), Seconds(now), Seconds(now)};
    fDevices.push_back(device);
    if (!WriteLocked()) {
        fDevices.pop_back();
        return {TPairStatus::WriteFailed, {}, {}};
    }
    return {TPairStatus::Paired, token, device};
}

std::optional<TDevice> TPairing::Authorize(std::string_view token) {
    if (token.empty()) return std::nullopt;
    const std::string hash = TokenHash(token);
    std::lock_guard lock(fMutex);
    TDevice* found = nullptr;
    for (TDevice& device : fDevices) {
        if (SameBytes(hash, device.tokenHash) && !found) found = &device;
    }
    if (!found) return std::nullopt;
    const std::int64_t now = Seconds(Now());
    const bool write = now - found->lastSeen >= kSeenWriteSeconds;
    found->lastSeen = now;
    TDevice device = *found;
    if (write) WriteLocked();  // a failed write loses a sighting only
    return device;
}

bool TPairing::Known(const std::string& id) const {
    std::lock_guard lock(fMutex);
    return std::any_of(fDevices.begin(), fDevices.end(), [&id](const TDevice& d) { return d.id == id; });
}

std::vector<TDevice> TPairing::Devices() const {
    std::lock_guard lock(fMutex);
    return fDevices;
}

TPairing::TChange TPairing::Rename(const std::string& id, std::string_view name) {
    const std::string clean = CleanDeviceName(name);
    if (clean.empty()) return TChange::BadName;
    std::lock_guard lock(fMutex);
    const auto it = std::find_if(fDevices.begin(), fDevices.end(), [&id](const TDevice& d) { return d.id == id; });
    if (it == fDevices.end()) return TChange::NotFound;
    if (std::any_of(fDevices.begin(), fDevices.end(), [&](const TDevice& d) { return d.id != id && d.name == clean; })) {
        return TChange::Exists;
    }
    const std::string old = it->name;
    it->name = clean;
    if (!WriteLocked()) {
        it->name = old;
        return TChange::WriteFailed;
    }
    return TChange::Done;
}

TPairing::TChange TPairing::Revoke(const std::string& id) {
    bool written = true;
    {
        std::lock_guard lock(fMutex);
        const auto it = std::find_if(fDevices.begin(), fDevices.end(), [&id](const TDevice& d) { return d.id == id; });
        if (it == fDevices.end()) return TChange::NotFound;
        // Refused from now on even when the file cannot be written: the caller says so.
        fDevices.erase(it);
        written = WriteLocked();
    }
    if (onRevoked) onRevoked(id);
    return written ? TChange::Done : TChange::WriteFailed;
}

}  // namespace orv::web
