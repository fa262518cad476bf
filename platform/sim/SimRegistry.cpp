/*
 * Models the registry as a flat map from normalized path to node, filled once from the
 * configuration. Open hands out key objects that keep only a path and look the node up again at
 * each read, so a value changed or a key deleted later shows through keys already open. The tree's
 * own functions rely on the caller holding the card's lock, while a key takes it for each read and
 * in its destructor. The lock is not recursive, so code that holds it must neither read nor
 * release a key.
 */
#include "platform/sim/SimRegistry.h"

#include "platform/sim/SimText.h"

#include <algorithm>

namespace orv::sim {

namespace {

constexpr const char16_t* kClassPath =
    u"SYSTEM\\ControlSet001\\Control\\Class\\{4D36E96C-E325-11CE-BFC1-08002BE10318}";
constexpr const char16_t* kCardDriver = u"cmudaxp.sys";
constexpr const char16_t* kEqGain = u"eqGain";

// Registry paths as Windows matches them: no leading or trailing "\", any letter case.
UString NormalizePath(std::u16string_view path) {
    while (!path.empty() && path.front() == u'\\') path.remove_prefix(1);
    while (!path.empty() && path.back() == u'\\') path.remove_suffix(1);
    UString out(path);
    for (auto& c : out) c = LowerAscii(c);
    return out;
}

bool IsStringOrDword(std::uint32_t type) {
    const auto t = static_cast<TRegValueType>(type);
    return t == TRegValueType::Sz || t == TRegValueType::ExpandSz || t == TRegValueType::Dword;
}

// Gives REG_SZ data: low byte first, closed by a two-byte terminator that counts in the size. The
// text 0000 becomes 30 00 four times and then 00 00, ten bytes.
std::vector<std::uint8_t> Utf16Bytes(const UString& text) {
    std::vector<std::uint8_t> out;
    for (char16_t c : text) {
        out.push_back(static_cast<std::uint8_t>(c & 0xFF));
        out.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    out.push_back(0);
    out.push_back(0);
    return out;
}

constexpr std::uint32_t TypeNumber(TRegValueType type) { return static_cast<std::uint32_t>(type); }

}  // namespace

// Small negatives are kept as (g & 0xFF, 0xFF) in the group's last two bytes; everything
// else with the bytes arranged g0, g1 high, then g3 g2 low.
std::array<std::uint8_t, 4> EncodeGainGroup(std::int32_t g) {
    const auto u = static_cast<std::uint32_t>(g);
    // -4 is 0xFFFFFFFC and becomes 00 00 FC FF. The last byte FF marks this form, so no other gain
    // may produce it: the configured maximum of 32767 keeps that byte at 7F or below, and 300
    // (0x012C) becomes 00 00 2C 01.
    if (g < 0 && g >= -256) return {0, 0, static_cast<std::uint8_t>(u & 0xFF), 0xFF};
    return {static_cast<std::uint8_t>((u >> 24) & 0xFF), static_cast<std::uint8_t>((u >> 16) & 0xFF),
            static_cast<std::uint8_t>(u & 0xFF), static_cast<std::uint8_t>((u >> 8) & 0xFF)};
}

std::int32_t DecodeGainGroup(const std::uint8_t* g) {
    if (g[3] == 0xFF) return static_cast<std::int32_t>(g[2]) - 256;
    const std::uint32_t u = (std::uint32_t{g[0]} << 24) | (std::uint32_t{g[1]} << 16) |
                            (std::uint32_t{g[3]} << 8) | std::uint32_t{g[2]};
    return static_cast<std::int32_t>(u);
}

TRegistryTree::TValue* TRegistryTree::TNode::Find(std::u16string_view name) {
    for (auto& v : values) {
        if (EqualNoCase(v.name, name)) return &v;
    }
    return nullptr;
}

// A key the bridge holds open: it reads the tree under the card's lock, so that a fault
// injected from another thread lands between two reads, never inside one.
class TSimKey : public IRegistryKey {
public:
    TSimKey(TRegistryTree& tree, UString path) : fTree(tree), fPath(std::move(path)) {}
    ~TSimKey() override {
        // Balances the count Open raised. The tree must outlive its keys, since the lock is
        // reached through it.
        std::lock_guard lock(fTree.fLock);
        --fTree.fOpenNow;
    }

    std::vector<UString> EnumKeyNames() override {
        std::lock_guard lock(fTree.fLock);
        auto it = fTree.fKeys.find(fPath);
        if (it == fTree.fKeys.end()) return {};
        return it->second.subkeys;
    }

    std::optional<TRegValueInfo> QueryValueInfo(const UString& name) override {
        std::lock_guard lock(fTree.fLock);
        // Counted before the lookup, so asking for a missing value counts too. The data read does
        // not count, which makes a size query followed by a data read one read.
        if (fTree.IsEqGain(fPath, name)) ++fTree.fEqReads;
        const TRegistryTree::TValue* v = Find(name);
        if (!v) return std::nullopt;
        return TRegValueInfo{v->type, static_cast<std::uint32_t>(v->data.size())};
    }

    std::optional<std::vector<std::uint8_t>> QueryValueData(const UString& name) override {
        std::lock_guard lock(fTree.fLock);
        // Only the data read fails here: QueryValueInfo still reports type and size, as if the
        // value broke between the two calls.
        if (fTree.IsEqGain(fPath, name) && fTree.fDataReadFails) return std::nullopt;
        const TRegistryTree::TValue* v = Find(name);
        if (!v) return std::nullopt;
        return v->data;
    }

private:
    // The key may have been deleted while open: then it shows nothing.
    TRegistryTree::TValue* Find(const UString& name) {
        auto it = fTree.fKeys.find(fPath);
        return it == fTree.fKeys.end() ? nullptr : it->second.Find(name);
    }

    TRegistryTree& fTree;
    UString fPath;
};

TRegistryTree::TRegistryTree(const TSimCardConfig& c, std::mutex& cardLock) : fLock(cardLock) {
    // The parents of the class key always exist; the class key may not.
    EnsureKey(u"SYSTEM\\ControlSet001\\Control\\Class");
    // A separate key without children, not an alias of ControlSet001: the class path spelled
    // through it is not found.
    EnsureKey(u"SYSTEM\\CurrentControlSet");
    if (!c.classKeyPresent) return;

    const UString classPath = kClassPath;
    EnsureKey(classPath);
    UString card = c.cardSubkey;
    for (const auto& d : c.devices) {
        TNode& node = EnsureKey(classPath + u"\\" + d.name);
        node.openable = d.openable;
        if (d.driver) {
            std::vector<std::uint8_t> data =
                d.driverType == TRegValueType::Dword ? std::vector<std::uint8_t>{1, 0, 0, 0} : Utf16Bytes(*d.driver);
            node.values.push_back(TValue{u"Driver", TypeNumber(d.driverType), std::move(data)});
            const bool isString = d.driverType == TRegValueType::Sz || d.driverType == TRegValueType::ExpandSz;
            // The first match wins and a configured name is never replaced. The comparison is
            // exact, so a driver name in capitals is not picked, nor is a locked device.
            if (card.empty() && d.openable && *d.driver == kCardDriver && isString) card = d.name;
        }
        // Every device key has a few other values, as the real ones do.
        node.values.push_back(TValue{u"DriverDesc", TypeNumber(TRegValueType::Sz), Utf16Bytes(u"Audio device " + d.name)});
    }
    if (card.empty()) return;

    const UString settings = classPath + u"\\" + card + u"\\Settings";
    // Kept even when the key is not created below; lookups by this path then find no node, and
    // gain writes do nothing.
    fSettingsPath = NormalizePath(settings);
    if (!c.settingsPresent) return;
    // Also creates the device key when the configured card is not in the device list; that key
    // then has no Driver value.
    TNode& node = EnsureKey(settings);
    node.values.push_back(TValue{u"Volume", TypeNumber(TRegValueType::Dword), {0, 0, 0, 0}});
    if (!c.eqGainPresent) return;
    std::vector<std::uint8_t> data;
    if (c.rawEqGain) {
        data = *c.rawEqGain;
    } else {
        for (auto g : c.gains) {
            const auto group = EncodeGainGroup(g);
            data.insert(data.end(), group.begin(), group.end());
        }
    }
    node.values.push_back(TValue{kEqGain, TypeNumber(c.eqGainType), std::move(data)});
}

TRegistryTree::~TRegistryTree() = default;

std::unique_ptr<IRegistryKey> TRegistryTree::Open(const UString& path) {
    const UString norm = NormalizePath(path);
    ++fKeyOpens;
    if (norm == NormalizePath(kClassPath)) ++fClassOpens;
    auto it = fKeys.find(norm);
    if (it == fKeys.end() || !it->second.openable) return nullptr;
    ++fOpenNow;
    return std::make_unique<TSimKey>(*this, norm);
}

// Creates missing ancestors first, and an existing key returns before the parent's list is
// touched, so a repeated name is enumerated once, in the spelling first used. References stay
// valid because map nodes do not move.
TRegistryTree::TNode& TRegistryTree::EnsureKey(const UString& displayPath) {
    const UString norm = NormalizePath(displayPath);
    auto it = fKeys.find(norm);
    if (it != fKeys.end()) return it->second;
    const auto slash = displayPath.rfind(u'\\');
    if (slash != UString::npos) {
        TNode& parent = EnsureKey(displayPath.substr(0, slash));
        parent.subkeys.push_back(displayPath.substr(slash + 1));
    }
    return fKeys[norm];
}

TRegistryTree::TValue* TRegistryTree::EqGainValue() {
    if (fSettingsPath.empty()) return nullptr;
    auto it = fKeys.find(fSettingsPath);
    return it == fKeys.end() ? nullptr : it->second.Find(kEqGain);
}

const TRegistryTree::TValue* TRegistryTree::EqGainValue() const {
    return const_cast<TRegistryTree*>(this)->EqGainValue();
}

bool TRegistryTree::IsEqGain(const UString& normalizedPath, const UString& name) const {
    return normalizedPath == fSettingsPath && EqualNoCase(name, kEqGain);
}

void TRegistryTree::WriteGain(std::size_t band, std::int32_t gain) {
    TValue* v = EqGainValue();
    // The size check also guards the copy: band 9 writes bytes 36 to 39, the last that fit. The
    // band itself is not checked and must be below 10.
    if (!v || v->data.size() != kEqGainBytes || IsStringOrDword(v->type)) return;
    const auto group = EncodeGainGroup(gain);
    std::copy(group.begin(), group.end(), v->data.begin() + static_cast<std::ptrdiff_t>(band * 4));
}

std::optional<std::vector<std::uint8_t>> TRegistryTree::EqGainBytes() const {
    const TValue* v = EqGainValue();
    if (!v) return std::nullopt;
    return v->data;
}

void TRegistryTree::RemoveEqGain() {
    auto it = fKeys.find(fSettingsPath);
    if (it == fKeys.end()) return;
    auto& values = it->second.values;
    values.erase(std::remove_if(values.begin(), values.end(), [](const TValue& v) { return EqualNoCase(v.name, kEqGain); }),
                 values.end());
}

// Recreates a removed value, but not a removed Settings key: then the call has no effect.
void TRegistryTree::SetEqGain(std::vector<std::uint8_t> bytes, TRegValueType type) {
    auto it = fKeys.find(fSettingsPath);
    if (it == fKeys.end()) return;
    if (TValue* v = it->second.Find(kEqGain)) {
        v->type = TypeNumber(type);
        v->data = std::move(bytes);
    } else {
        it->second.values.push_back(TValue{kEqGain, TypeNumber(type), std::move(bytes)});
    }
}

void TRegistryTree::RemoveSettingsKey() {
    // The node goes first, then its name in the device key's list, so that opening and enumerating
    // agree.
    if (fKeys.erase(fSettingsPath) == 0) return;
    const auto slash = fSettingsPath.rfind(u'\\');
    auto parent = fKeys.find(fSettingsPath.substr(0, slash));
    if (parent == fKeys.end()) return;
    auto& subs = parent->second.subkeys;
    subs.erase(std::remove_if(subs.begin(), subs.end(), [](const UString& s) { return EqualNoCase(s, u"Settings"); }),
               subs.end());
}

void TRegistryTree::SetDataReadFails(bool fails) { fDataReadFails = fails; }

}  // namespace orv::sim
