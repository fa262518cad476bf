/*
 * Builds an in-memory registry tree from a card configuration and answers key opens and value
 * reads on it, counting them as it goes. The constructor creates the keys and picks the card whose
 * Settings key holds the gains; later calls change that key's values or mark it removed. Reads
 * come either through a key object that stays open or through one call that fills the caller's
 * buffer. Both paths resolve to the same nodes, so a change made between two reads shows in the
 * second.
 */
#include "platform/sim/SimRegistry.h"

#include "platform/sim/SimText.h"

#include <algorithm>
#include <cstring>

namespace orv::sim {

namespace {

constexpr std::u16string_view kClassPath =
    u"SYSTEM\\ControlSet001\\Control\\Class\\{4D36E96C-E325-11CE-BFC1-08002BE10318}";
constexpr const char16_t* kCardDriver = u"cmudaxp.sys";
constexpr std::u16string_view kEqGain = u"eqGain";

// Registry paths as Windows matches them: no leading or trailing "\", any letter case.
std::u16string_view TrimPath(std::u16string_view path) {
    while (!path.empty() && path.front() == u'\\') path.remove_prefix(1);
    while (!path.empty() && path.back() == u'\\') path.remove_suffix(1);
    return path;
}

// The form in which keys are stored in the map: "\SYSTEM\CurrentControlSet\" becomes
// "system\currentcontrolset". Backslashes inside the path are left as they are.
UString NormalizePath(std::u16string_view path) {
    UString out(TrimPath(path));
    for (auto& c : out) c = LowerAscii(c);
    return out;
}

// The value types that WriteGain refuses to write a gain into.
bool IsStringOrDword(std::uint32_t type) {
    const auto t = static_cast<TRegValueType>(type);
    return t == TRegValueType::Sz || t == TRegValueType::ExpandSz || t == TRegValueType::Dword;
}

// Registry strings are stored as UTF-16 with the low byte first and a two-byte terminator, so "A"
// gives 41 00 00 00.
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
    // The unsigned copy makes the shifts well defined for negatives. In hex, -20 gives 00 00 EC FF
    // by the short form, 300 (12C) gives 00 00 2C 01, and -300 (FFFFFED4) gives FF FF D4 FE.
    const auto u = static_cast<std::uint32_t>(g);
    if (g < 0 && g >= -256) return {0, 0, static_cast<std::uint8_t>(u & 0xFF), 0xFF};
    return {static_cast<std::uint8_t>((u >> 24) & 0xFF), static_cast<std::uint8_t>((u >> 16) & 0xFF),
            static_cast<std::uint8_t>(u & 0xFF), static_cast<std::uint8_t>((u >> 8) & 0xFF)};
}

std::int32_t DecodeGainGroup(const std::uint8_t* g) {
    // A last byte of FF marks the short form, so this test must come before the bytes are joined:
    // 00 00 EC FF is 236 - 256 = -20. The pointer must have four readable bytes behind it.
    if (g[3] == 0xFF) return static_cast<std::int32_t>(g[2]) - 256;
    const std::uint32_t u = (std::uint32_t{g[0]} << 24) | (std::uint32_t{g[1]} << 16) |
                            (std::uint32_t{g[3]} << 8) | std::uint32_t{g[2]};
    return static_cast<std::int32_t>(u);
}

// Must fold case exactly as NormalizePath does, or a lookup in another letter case would miss the
// stored key. When one path is a prefix of the other, the shorter sorts first.
bool TRegistryTree::TNoCaseLess::operator()(std::u16string_view a, std::u16string_view b) const {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const char16_t x = LowerAscii(a[i]), y = LowerAscii(b[i]);
        if (x != y) return x < y;
    }
    return a.size() < b.size();
}

// The pointer leads into the node's vector, so adding or erasing a value may invalidate it.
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
    TSimKey(TRegistryTree& tree, TRegistryTree::TNode& node) : fTree(tree), fNode(node) {}
    // Balances the increment in Open. It takes the card's lock, which is not recursive, so a key
    // must not be destroyed by a thread already holding that lock, and the tree must outlive the
    // key.
    ~TSimKey() override {
        std::lock_guard lock(fTree.fLock);
        --fTree.fOpenNow;
    }

    std::vector<UString> EnumKeyNames() override {
        std::lock_guard lock(fTree.fLock);
        if (fNode.removed) return {};
        return fNode.subkeys;
    }

    std::optional<TRegValueInfo> QueryValueInfo(const UString& name) override {
        std::lock_guard lock(fTree.fLock);
        // Counted here and not in QueryValueData, so asking for the info and then the data is one
        // read. A missing value counts too.
        if (fTree.IsEqGain(&fNode, name)) ++fTree.fEqReads;
        const TRegistryTree::TValue* v = Find(name);
        if (!v) return std::nullopt;
        return TRegValueInfo{v->type, static_cast<std::uint32_t>(v->data.size())};
    }

    std::optional<std::vector<std::uint8_t>> QueryValueData(const UString& name) override {
        std::lock_guard lock(fTree.fLock);
        // The injected failure hits the data alone: QueryValueInfo still reports type and size.
        if (fTree.IsEqGain(&fNode, name) && fTree.fDataReadFails) return std::nullopt;
        const TRegistryTree::TValue* v = Find(name);
        if (!v) return std::nullopt;
        return v->data;
    }

private:
    // The key may have been deleted while open: then it shows nothing.
    TRegistryTree::TValue* Find(const UString& name) { return fNode.removed ? nullptr : fNode.Find(name); }

    TRegistryTree& fTree;
    TRegistryTree::TNode& fNode;  // never erased while the tree lives
};

TRegistryTree::TRegistryTree(const TSimCardConfig& c, std::mutex& cardLock) : fLock(cardLock) {
    // The parents of the class key always exist; the class key may not.
    EnsureKey(u"SYSTEM\\ControlSet001\\Control\\Class");
    EnsureKey(u"SYSTEM\\CurrentControlSet");
    if (!c.classKeyPresent) return;

    const UString classPath(kClassPath);
    EnsureKey(classPath);
    // A configured subkey name wins. If it is empty, the first openable device whose driver is a
    // string equal to kCardDriver becomes the card.
    UString card = c.cardSubkey;
    for (const auto& d : c.devices) {
        TNode& node = EnsureKey(classPath + u"\\" + d.name);
        node.openable = d.openable;
        if (d.driver) {
            std::vector<std::uint8_t> data =
                d.driverType == TRegValueType::Dword ? std::vector<std::uint8_t>{1, 0, 0, 0} : Utf16Bytes(*d.driver);
            node.values.push_back(TValue{u"Driver", TypeNumber(d.driverType), std::move(data)});
            const bool isString = d.driverType == TRegValueType::Sz || d.driverType == TRegValueType::ExpandSz;
            if (card.empty() && d.openable && *d.driver == kCardDriver && isString) card = d.name;
        }
        // Every device key has a few other values, as the real ones do.
        node.values.push_back(TValue{u"DriverDesc", TypeNumber(TRegValueType::Sz), Utf16Bytes(u"Audio device " + d.name)});
    }
    if (card.empty()) return;

    const UString settings = classPath + u"\\" + card + u"\\Settings";
    // Set even when the Settings key is absent; fSettingsNode is what tells whether the key was
    // created.
    fSettingsPath = NormalizePath(settings);
    if (!c.settingsPresent) return;
    TNode& node = EnsureKey(settings);
    fSettingsNode = &node;
    node.values.push_back(TValue{u"Volume", TypeNumber(TRegValueType::Dword), {0, 0, 0, 0}});
    if (!c.eqGainPresent) return;
    std::vector<std::uint8_t> data;
    if (c.rawEqGain) {
        data = *c.rawEqGain;
    } else {
        // Groups follow band order, so band 2 starts at byte 8.
        for (auto g : c.gains) {
            const auto group = EncodeGainGroup(g);
            data.insert(data.end(), group.begin(), group.end());
        }
    }
    node.values.push_back(TValue{UString(kEqGain), TypeNumber(c.eqGainType), std::move(data)});
}

TRegistryTree::~TRegistryTree() = default;

TRegistryTree::TNode* TRegistryTree::OpenNode(std::u16string_view path) {
    path = TrimPath(path);
    // Counted before the lookup, so failed attempts are included. The class counter takes the
    // class key itself, not its subkeys.
    ++fKeyOpens;
    if (EqualNoCase(path, kClassPath)) ++fClassOpens;
    TNode* node = FindKey(path);
    return node && node->openable ? node : nullptr;
}

std::unique_ptr<IRegistryKey> TRegistryTree::Open(const UString& path) {
    TNode* node = OpenNode(path);
    if (!node) return nullptr;
    ++fOpenNow;
    return std::make_unique<TSimKey>(*this, *node);
}

TRegValueRead TRegistryTree::ReadValue(const UString& path, const UString& name, std::uint8_t* buffer,
                                       std::size_t size) {
    using TResult = TRegValueRead::TResult;
    TNode* node = OpenNode(path);
    if (!node) return {TResult::NoKey, {}};
    // No key object is made, so fOpenNow stays unchanged. The eqGain read is counted before the
    // lookup, as in QueryValueInfo.
    const bool eqGain = IsEqGain(node, name);
    if (eqGain) ++fEqReads;
    const TValue* v = node->Find(name);
    if (!v) return {TResult::NoValue, {}};
    const TRegValueInfo info{v->type, static_cast<std::uint32_t>(v->data.size())};
    // Size is checked before the injected failure, so a short buffer gives TooLarge even while
    // data reads fail. The buffer is written only when the result is Read.
    if (v->data.size() > size) return {TResult::TooLarge, info};
    if (eqGain && fDataReadFails) return {TResult::Failed, info};
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!v->data.empty()) std::memcpy(buffer, v->data.data(), v->data.size());
    return {TResult::Read, info};
}

TRegistryTree::TNode* TRegistryTree::FindKey(std::u16string_view path) {
    path = TrimPath(path);
    // The bridge opens the same key for every read: that one is kept at hand.
    const bool same = fLastKey && path.size() == fLastPath.size() &&
                      std::memcmp(path.data(), fLastPath.data(), path.size() * sizeof(char16_t)) == 0;
    // The shortcut compares exact characters, so the same path in another case goes through the
    // map and replaces the remembered one. A failed lookup leaves it in place.
    if (!same) {
        auto it = fKeys.find(path);
        if (it == fKeys.end()) return nullptr;
        fLastPath.assign(path);
        fLastKey = &it->second;
    }
    // Tested on each call, because the remembered node may have been removed since it was found.
    return fLastKey->removed ? nullptr : fLastKey;
}

// Creates missing parents first and lists the new key in its parent under its display name. An
// existing key returns early, so a repeated name is not listed twice.
TRegistryTree::TNode& TRegistryTree::EnsureKey(const UString& displayPath) {
    const UString norm = NormalizePath(displayPath);
    auto it = fKeys.find(norm);
    if (it != fKeys.end()) return it->second;
    const auto slash = displayPath.rfind(u'\\');
    if (slash != UString::npos) {
        TNode& parent = EnsureKey(displayPath.substr(0, slash));
        parent.subkeys.push_back(displayPath.substr(slash + 1));
    }
    // References to map elements survive later insertions, so the nodes the constructor and open
    // keys hold stay valid.
    return fKeys[norm];
}

TRegistryTree::TNode* TRegistryTree::SettingsKey() {
    return fSettingsNode && !fSettingsNode->removed ? fSettingsNode : nullptr;
}

TRegistryTree::TValue* TRegistryTree::EqGainValue() {
    TNode* node = SettingsKey();
    return node ? node->Find(kEqGain) : nullptr;
}

const TRegistryTree::TValue* TRegistryTree::EqGainValue() const {
    // The cast is harmless because the non-const overload only looks things up.
    return const_cast<TRegistryTree*>(this)->EqGainValue();
}

bool TRegistryTree::IsEqGain(const TNode* node, std::u16string_view name) const {
    // Compares node identity without testing for removal, so a key held open on the deleted
    // Settings key still counts its reads.
    return node && node == fSettingsNode && EqualNoCase(name, kEqGain);
}

void TRegistryTree::WriteGain(std::size_t band, std::int32_t gain) {
    TValue* v = EqGainValue();
    // The size test also guards the copy below, provided the band is less than kSimBandCount. Gain
    // -2 for band 3 writes 00 00 FE FF to bytes 12 to 15.
    if (!v || v->data.size() != kEqGainBytes || IsStringOrDword(v->type)) return;
    const auto group = EncodeGainGroup(gain);
    std::copy(group.begin(), group.end(), v->data.begin() + static_cast<std::ptrdiff_t>(band * 4));
}

// Returns a copy that ignores the injected read failure. An empty value gives an empty vector, a
// missing one nullopt.
std::optional<std::vector<std::uint8_t>> TRegistryTree::EqGainBytes() const {
    const TValue* v = EqGainValue();
    if (!v) return std::nullopt;
    return v->data;
}

void TRegistryTree::RemoveEqGain() {
    TNode* node = SettingsKey();
    if (!node) return;
    auto& values = node->values;
    values.erase(std::remove_if(values.begin(), values.end(), [](const TValue& v) { return EqualNoCase(v.name, kEqGain); }),
                 values.end());
}

// Takes bytes of whatever length and type; WriteGain then leaves a value of another shape alone.
// It recreates a removed value, but not a removed Settings key.
void TRegistryTree::SetEqGain(std::vector<std::uint8_t> bytes, TRegValueType type) {
    TNode* node = SettingsKey();
    if (!node) return;
    if (TValue* v = node->Find(kEqGain)) {
        v->type = TypeNumber(type);
        v->data = std::move(bytes);
    } else {
        node->values.push_back(TValue{UString(kEqGain), TypeNumber(type), std::move(bytes)});
    }
}

void TRegistryTree::RemoveSettingsKey() {
    TNode* node = SettingsKey();
    if (!node) return;
    // The node stays in the map and fSettingsNode keeps pointing at it; the flag makes SettingsKey
    // return null from here on.
    node->removed = true;
    node->values.clear();
    // Cutting the last component gives the card's device key, whose list must lose "Settings" too,
    // or enumeration would still show the deleted key.
    const auto slash = fSettingsPath.rfind(u'\\');
    TNode* parent = FindKey(std::u16string_view(fSettingsPath).substr(0, slash));
    if (!parent) return;
    auto& subs = parent->subkeys;
    subs.erase(std::remove_if(subs.begin(), subs.end(), [](const UString& s) { return EqualNoCase(s, u"Settings"); }),
               subs.end());
}

void TRegistryTree::SetDataReadFails(bool fails) { fDataReadFails = fails; }

}  // namespace orv::sim
