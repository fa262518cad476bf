// Read-only access to HKEY_LOCAL_MACHINE.
//
// A backend (win32, sim) gives the raw key operations; TRegistryReader on top of them
// applies the reading rules the bridge depends on (types, sizes, the two error texts),
// so every backend behaves the same.
#pragma once

#include "platform/PlatformTypes.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace orv {

// Registry value types, with the Windows numbers.
enum class TRegValueType : std::uint32_t {
    None = 0,
    Sz = 1,
    ExpandSz = 2,
    Binary = 3,
    Dword = 4,
    DwordBigEndian = 5,
    Link = 6,
    MultiSz = 7,
    ResourceList = 8,
    FullResourceDescriptor = 9,
    ResourceRequirementsList = 10,
    Qword = 11,
};

struct TRegValueInfo {
    std::uint32_t type = 0;  // a TRegValueType number; unknown numbers are possible
    std::uint32_t size = 0;  // bytes
};

// One open key (KEY_READ). Closed when destroyed.
class IRegistryKey {
public:
    virtual ~IRegistryKey() = default;
    // Subkey names in the order the registry enumerates them (index 0 upward).
    virtual std::vector<UString> EnumKeyNames() = 0;
    // Type and size of a value; nullopt when it does not exist or cannot be sized.
    virtual std::optional<TRegValueInfo> QueryValueInfo(const UString& name) = 0;
    // The value's bytes; nullopt when the read fails.
    virtual std::optional<std::vector<std::uint8_t>> QueryValueData(const UString& name) = 0;
};

// One value read straight into the caller's buffer, the key opened and closed around it.
struct TRegValueRead {
    enum class TResult {
        NoKey,     // the key cannot be opened
        NoValue,   // no such value, or it cannot be sized
        Read,      // `info.size` bytes are in the buffer
        TooLarge,  // the value is `info.size` bytes, more than the buffer holds; nothing read
        Failed,    // sized, but its bytes could not be read (or it grew meanwhile)
    };
    TResult result = TResult::NoKey;
    TRegValueInfo info;  // type and size where known (Read, TooLarge)
};

// A running watch on one key's values; it stops, and its calls with it, when destroyed.
class IRegistryWatch {
public:
    virtual ~IRegistryWatch() = default;
};

class IRegistry {
public:
    virtual ~IRegistry() = default;
    // Opens a key under HKEY_LOCAL_MACHINE with KEY_READ (0x20019), never creating it.
    // A leading "\" is allowed and ignored. nullptr when it cannot be opened.
    virtual std::unique_ptr<IRegistryKey> OpenKeyReadOnly(const UString& path) = 0;
    // Reads value `name` of the key at `path` (the rules of OpenKeyReadOnly) into `buffer`, at
    // most `size` bytes: what a key opened, sized, read and closed gives, in one call where the
    // system has one. This one does exactly that.
    virtual TRegValueRead ReadValue(const UString& path, const UString& name, std::uint8_t* buffer,
                                    std::size_t size);
    // Calls `changed` on a thread of the watch's own after a value of the key (same path
    // rules) is set or removed. nullptr where the system tells of no changes, or the key
    // cannot be opened: the caller reads the value now and then instead.
    virtual std::unique_ptr<IRegistryWatch> WatchKey(const UString& path, std::function<void()> changed) {
        (void)path;
        (void)changed;
        return nullptr;
    }
};

// The reader the bridge uses: one per operation, released on every path.
class TRegistryReader {
public:
    explicit TRegistryReader(IRegistry& registry) : fRegistry(registry) {}

    // Opens `path` (closing any key open before). false when it cannot be opened.
    bool OpenKeyReadOnly(const UString& path);
    void CloseKey();
    bool HasCurrentKey() const { return fKey != nullptr; }

    std::vector<UString> GetKeyNames();
    // Missing value: empty text. REG_SZ / REG_EXPAND_SZ: text up to the first NUL, not
    // expanded. Any other type: InvalidDataTypeError.
    UString ReadString(const UString& name);
    // Missing or unsizable: 0. REG_SZ, REG_EXPAND_SZ, REG_DWORD, or longer than `size`:
    // InvalidDataTypeError. Sized but unreadable: DataReadError. Otherwise the bytes are
    // copied to the start of `buffer` and their count returned.
    std::size_t ReadBinaryData(const UString& name, std::uint8_t* buffer, std::size_t size);

    // ReadBinaryData's rules for value `name` of the key at `path`, opened for this read alone:
    // nullopt when the key cannot be opened, else what ReadBinaryData gives (or raises).
    static std::optional<std::size_t> ReadBinaryValue(IRegistry& registry, const UString& path, const UString& name,
                                                      std::uint8_t* buffer, std::size_t size);

private:
    IRegistry& fRegistry;
    std::unique_ptr<IRegistryKey> fKey;
};

}  // namespace orv
