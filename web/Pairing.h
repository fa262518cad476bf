// Who may change things through the web remote: the devices the user paired, each with a
// long random key (the device keeps it, the PC only its hash), and the one-time codes that
// pair a device (a short number to type, a long one the QR code carries). No sockets: the
// gate in web/PairingGate.h asks this for every request that does not come from the PC.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::web {

// The paired devices' file, beside the presets.
inline constexpr const char* kDevicesFileName = "devices.json";

using TWallClock = std::chrono::system_clock;

struct TDevice {
    std::string id;         // random, not secret: names the device in the API
    std::string name;       // shown to the user; unique among the devices
    std::string tokenHash;  // SHA-256 of the device's key, hexadecimal
    std::int64_t pairedAt = 0;  // seconds since 1970
    std::int64_t lastSeen = 0;
};

// The limits on guessing a code: a sixth wrong guess from one address within the window
// is refused without looking, as is any guess once the whole is spent (every live code is
// then dropped: the PC makes a new one).
inline constexpr int kMaxWrongGuessesPerAddress = 5;
inline constexpr int kMaxWrongGuessesOverall = 20;
inline constexpr std::chrono::minutes kGuessWindow{10};
inline constexpr std::chrono::seconds kDefaultCodeLifetime{300};
inline constexpr std::size_t kMaxLiveCodes = 8;       // a new pair of codes drops the oldest
inline constexpr std::size_t kMaxDevices = 100;
inline constexpr std::size_t kMaxDeviceNameChars = 64;  // bytes of UTF-8
inline constexpr std::size_t kTokenBytes = 32;          // 256 bits from the system

class TPairing {
public:
    struct TOptions {
        std::filesystem::path devicesFile;  // empty: kept in memory only
        std::chrono::seconds codeLifetime = kDefaultCodeLifetime;
        std::function<TWallClock::time_point()> now;  // unset: the system's clock
    };
    explicit TPairing(TOptions options);

    // A fresh pair of one-time codes: `code` six digits to type, `link` for the QR code's
    // address. Either pairs one device, once, until `lifetime` has passed.
    struct TCodes {
        std::string code;
        std::string link;
        std::chrono::seconds lifetime{};
    };
    TCodes NewCodes();

    enum class TPairStatus { Paired, WrongCode, Limited, Full, WriteFailed };
    struct TPairResult {
        TPairStatus status = TPairStatus::WrongCode;
        std::string token;  // Paired: the device's key, given out this once
        TDevice device;
    };
    // `peer`: the address the guess came from; `name`: the device's name as it asked
    // (unique'd, trimmed; empty: "Device").
    TPairResult Pair(std::string_view code, std::string_view peer, std::string_view name);

    // The device whose key `token` is (and it was seen now), else nullopt. Every device's
    // hash is compared in constant time.
    std::optional<TDevice> Authorize(std::string_view token);
    bool Known(const std::string& id) const;

    std::vector<TDevice> Devices() const;
    enum class TChange { Done, NotFound, Exists, BadName, WriteFailed };
    TChange Rename(const std::string& id, std::string_view name);
    // The device is forgotten, and onRevoked hears of it (outside the lock) to close its
    // connections.
    TChange Revoke(const std::string& id);
    std::function<void(const std::string& id)> onRevoked;

    // The devices file could not be read: it is kept as it is and never written over.
    bool Unreadable() const { return fUnreadable; }

private:
    struct TLiveCodes {
        std::string code, link;
        TWallClock::time_point expires;
    };
    struct TGuesses {
        int wrong = 0;
        TWallClock::time_point since;
    };
    TWallClock::time_point Now() const;
    bool WriteLocked();
    std::string UniqueNameLocked(std::string_view name, const std::string& exceptId) const;
    void ForgetOldGuessesLocked(TWallClock::time_point now);

    TOptions fOptions;
    mutable std::mutex fMutex;  // guards everything below
    std::vector<TDevice> fDevices;
    std::vector<TLiveCodes> fCodes;
    std::map<std::string, TGuesses, std::less<>> fWrongByPeer;
    TGuesses fWrongOverall;
    bool fUnreadable = false;
};

// A name for a device from its browser's User-Agent ("Firefox on Android"); "" when it
// says nothing recognisable.
std::string DeviceNameFromUserAgent(std::string_view userAgent);
// A device's name as the store keeps it: trimmed, control characters dropped, at most
// kMaxDeviceNameChars bytes (whole UTF-8 characters). "" when nothing is left.
std::string CleanDeviceName(std::string_view name);

}  // namespace orv::web
