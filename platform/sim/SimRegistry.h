// The driver's side of the simulated card: the media class key, its device subkeys and the
// card's "Settings\eqGain" value, laid out as the Xonar driver keeps them, and the key
// objects the bridge reads them through. Internal to the simulated card: every member is
// called with the card's lock held; the key objects take that lock themselves.
#pragma once

#include "platform/Registry.h"
#include "platform/sim/SimCardConfig.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace orv::sim {

// The driver's encoding of one band's gain, four bytes of "eqGain" per band.
//
// This deliberately states the encoding a second time instead of calling the bridge's
// decoder: the simulated card is the independent check on the bridge. Were both written
// from one function, a wrong byte order would agree with itself and every test would pass.
std::array<std::uint8_t, 4> EncodeGainGroup(std::int32_t gain);
std::int32_t DecodeGainGroup(const std::uint8_t* group);

inline constexpr std::size_t kEqGainBytes = 4 * kSimBandCount;

class TRegistryTree {
public:
    TRegistryTree(const TSimCardConfig& config, std::mutex& cardLock);
    ~TRegistryTree();
    TRegistryTree(const TRegistryTree&) = delete;
    TRegistryTree& operator=(const TRegistryTree&) = delete;

    // nullptr when the key does not exist or cannot be opened; every attempt is counted.
    std::unique_ptr<IRegistryKey> Open(const UString& path);
    // The key opened, the value read and the key closed, counted as such; under the card's lock.
    TRegValueRead ReadValue(const UString& path, const UString& name, std::uint8_t* buffer, std::size_t size);

    // A click's new gain, written as the driver writes it: only into a value of the shape
    // it keeps (40 bytes, not a string or DWORD); a damaged or removed value stays as it is.
    void WriteGain(std::size_t band, std::int32_t gain);
    std::optional<std::vector<std::uint8_t>> EqGainBytes() const;

    void RemoveEqGain();
    void SetEqGain(std::vector<std::uint8_t> bytes, TRegValueType type);
    void RemoveSettingsKey();
    void SetDataReadFails(bool fails);

    std::size_t EqGainReads() const { return fEqReads; }
    std::size_t ClassKeyOpens() const { return fClassOpens; }
    std::size_t KeyOpens() const { return fKeyOpens; }
    std::size_t OpenNow() const { return fOpenNow; }

    struct TValue {
        UString name;
        std::uint32_t type = 0;
        std::vector<std::uint8_t> data;
    };
    struct TNode {
        std::vector<UString> subkeys;  // display names, enumeration order
        std::vector<TValue> values;
        bool openable = true;
        // Deleted: shows nothing and opens no more. A node is never erased, so that a key
        // held open keeps pointing at it, as a Windows handle to a deleted key stays valid.
        bool removed = false;
        TValue* Find(std::u16string_view name);
    };
    // Paths in any letter case, compared without making a lower-case copy: a lookup takes a
    // view of the caller's path.
    struct TNoCaseLess {
        using is_transparent = void;
        bool operator()(std::u16string_view a, std::u16string_view b) const;
    };

private:
    friend class TSimKey;

    TNode& EnsureKey(const UString& displayPath);
    // The card's Settings key while it exists, else null.
    TNode* SettingsKey();
    TValue* EqGainValue();
    const TValue* EqGainValue() const;
    // The live node at `path` (any case, leading and trailing "\" ignored), else null.
    TNode* FindKey(std::u16string_view path);
    // FindKey for an open, counted as one: null when it does not exist or cannot be opened.
    TNode* OpenNode(std::u16string_view path);
    bool IsEqGain(const TNode* node, std::u16string_view name) const;

    std::mutex& fLock;
    std::map<UString, TNode, TNoCaseLess> fKeys;  // by normalized path
    UString fSettingsPath;                        // normalized; empty when the card has none
    TNode* fSettingsNode = nullptr;               // the card's Settings key, where it has one
    UString fLastPath;                            // the path FindKey found last, as asked
    TNode* fLastKey = nullptr;                    // and its node
    bool fDataReadFails = false;
    std::size_t fClassOpens = 0, fKeyOpens = 0, fOpenNow = 0, fEqReads = 0;
};

}  // namespace orv::sim
