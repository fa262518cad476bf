// TRegistryReader's reading rules over a backend that serves arbitrary values.
#include "platform/Errors.h"
#include "platform/Registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <stdexcept>
#include <string>

namespace orv {
namespace {

struct FakeValue {
    TRegValueType type;
    std::vector<std::uint8_t> data;
    bool readable = true;
    std::optional<std::uint32_t> reportedSize;  // a size query that no longer matches the data
};

class FakeKey : public IRegistryKey {
public:
    FakeKey(std::map<UString, FakeValue>& values, int& open) : fValues(values), fOpen(open) { ++fOpen; }
    ~FakeKey() override { --fOpen; }
    std::vector<UString> EnumKeyNames() override { return {u"0001", u"0000"}; }
    std::optional<TRegValueInfo> QueryValueInfo(const UString& name) override {
        auto it = fValues.find(name);
        if (it == fValues.end()) return std::nullopt;
        return TRegValueInfo{static_cast<std::uint32_t>(it->second.type),
                            it->second.reportedSize.value_or(static_cast<std::uint32_t>(it->second.data.size()))};
    }
    std::optional<std::vector<std::uint8_t>> QueryValueData(const UString& name) override {
        auto it = fValues.find(name);
        if (it == fValues.end() || !it->second.readable) return std::nullopt;
        return it->second.data;
    }

private:
    std::map<UString, FakeValue>& fValues;
    int& fOpen;
};

class FakeRegistry : public IRegistry {
public:
    std::unique_ptr<IRegistryKey> OpenKeyReadOnly(const UString& path) override {
        if (path == u"\\missing") return nullptr;
        return std::make_unique<FakeKey>(values, open);
    }
    std::map<UString, FakeValue> values;
    int open = 0;
};

std::vector<std::uint8_t> Utf16(std::u16string_view text) {
    std::vector<std::uint8_t> out;
    for (char16_t c : text) {
        out.push_back(static_cast<std::uint8_t>(c & 0xFF));
        out.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return out;
}

TEST(RegistryReader, ReadString) {
    FakeRegistry reg;
    reg.values[u"plain"] = {TRegValueType::Sz, Utf16(std::u16string_view(u"cmudaxp.sys\0", 12))};
    reg.values[u"noNul"] = {TRegValueType::Sz, Utf16(u"abc")};
    reg.values[u"embedded"] = {TRegValueType::Sz, Utf16(std::u16string_view(u"ab\0cd\0", 6))};
    reg.values[u"oddLength"] = {TRegValueType::Sz, {'a', 0, 'b'}};
    reg.values[u"expand"] = {TRegValueType::ExpandSz, Utf16(std::u16string_view(u"%SystemRoot%\0", 13))};
    reg.values[u"binary"] = {TRegValueType::Binary, {1, 2}};
    reg.values[u"dword"] = {TRegValueType::Dword, {1, 0, 0, 0}};
    reg.values[u"multi"] = {TRegValueType::MultiSz, Utf16(std::u16string_view(u"a\0\0", 3))};
    reg.values[u"unreadable"] = {TRegValueType::Sz, Utf16(u"x"), false};

    TRegistryReader reader(reg);
    EXPECT_EQ(reader.ReadString(u"plain"), u"");  // no key open yet
    ASSERT_TRUE(reader.OpenKeyReadOnly(u"\\key"));
    EXPECT_EQ(reader.ReadString(u"plain"), u"cmudaxp.sys");
    EXPECT_EQ(reader.ReadString(u"noNul"), u"abc");
    EXPECT_EQ(reader.ReadString(u"embedded"), u"ab");
    EXPECT_EQ(reader.ReadString(u"oddLength"), u"a");
    EXPECT_EQ(reader.ReadString(u"expand"), u"%SystemRoot%");  // not expanded
    EXPECT_EQ(reader.ReadString(u"absent"), u"");
    for (const char16_t* name : {u"binary", u"dword", u"multi"}) {
        try {
            reader.ReadString(name);
            ADD_FAILURE() << "no error for " << ToUtf8(name);
        } catch (const InvalidDataTypeError& e) {
            EXPECT_EQ(std::string(e.what()), "Invalid data type for '" + ToUtf8(name) + "'");
        }
    }
    EXPECT_THROW(reader.ReadString(u"unreadable"), DataReadError);
}

TEST(RegistryReader, ReadBinaryData) {
    FakeRegistry reg;
    reg.values[u"forty"] = {TRegValueType::Binary, std::vector<std::uint8_t>(40, 7)};
    reg.values[u"fortyOne"] = {TRegValueType::Binary, std::vector<std::uint8_t>(41, 7)};
    reg.values[u"qword"] = {TRegValueType::Qword, {1, 2, 3, 4, 5, 6, 7, 8}};
    reg.values[u"unknownType"] = {static_cast<TRegValueType>(0x4242), {9}};
    reg.values[u"empty"] = {TRegValueType::Binary, {}};
    reg.values[u"sz"] = {TRegValueType::Sz, Utf16(u"ab")};
    reg.values[u"expand"] = {TRegValueType::ExpandSz, Utf16(u"ab")};
    reg.values[u"dword"] = {TRegValueType::Dword, {1, 0, 0, 0}};
    reg.values[u"unreadable"] = {TRegValueType::Binary, {1}, false};
    reg.values[u"grewAfterSizing"] = {TRegValueType::Binary, std::vector<std::uint8_t>(41, 1), true, 40};
    reg.values[u"shrankAfterSizing"] = {TRegValueType::Binary, std::vector<std::uint8_t>(20, 1), true, 40};

    TRegistryReader reader(reg);
    std::uint8_t buf[40] = {};
    EXPECT_EQ(reader.ReadBinaryData(u"forty", buf, 40), 0u);  // no key open yet
    ASSERT_TRUE(reader.OpenKeyReadOnly(u"\\key"));
    EXPECT_EQ(reader.ReadBinaryData(u"forty", buf, 40), 40u);
    EXPECT_EQ(buf[39], 7);
    std::fill(std::begin(buf), std::end(buf), 0);
    EXPECT_EQ(reader.ReadBinaryData(u"qword", buf, 40), 8u);
    EXPECT_EQ(buf[7], 8);
    EXPECT_EQ(buf[8], 0);  // nothing beyond the value's own bytes
    EXPECT_EQ(reader.ReadBinaryData(u"unknownType", buf, 40), 1u);
    EXPECT_EQ(reader.ReadBinaryData(u"empty", buf, 40), 0u);
    EXPECT_EQ(reader.ReadBinaryData(u"absent", buf, 40), 0u);
    for (const char16_t* name : {u"fortyOne", u"sz", u"expand", u"dword"}) {
        EXPECT_THROW(reader.ReadBinaryData(name, buf, 40), InvalidDataTypeError) << ToUtf8(name);
    }
    EXPECT_THROW(reader.ReadBinaryData(u"grewAfterSizing", buf, 40), DataReadError);
    EXPECT_EQ(reader.ReadBinaryData(u"shrankAfterSizing", buf, 40), 20u);  // what was read counts
    try {
        reader.ReadBinaryData(u"unreadable", buf, 40);
        ADD_FAILURE() << "no error raised";
    } catch (const DataReadError& e) {
        EXPECT_STREQ(e.what(), "Failed to get data for 'unreadable'");
    }
}

// A read that opens the key for itself gives what an open key's read gives, for every kind of
// value, and leaves no key open; a key that cannot be opened is told apart from a missing value.
TEST(RegistryReader, ReadBinaryValueAgreesWithAnOpenKey) {
    FakeRegistry reg;
    reg.values[u"forty"] = {TRegValueType::Binary, std::vector<std::uint8_t>(40, 7)};
    reg.values[u"fortyOne"] = {TRegValueType::Binary, std::vector<std::uint8_t>(41, 7)};
    reg.values[u"unknownType"] = {static_cast<TRegValueType>(0x4242), {9}};
    reg.values[u"empty"] = {TRegValueType::Binary, {}};
    reg.values[u"sz"] = {TRegValueType::Sz, Utf16(u"ab")};
    reg.values[u"dword"] = {TRegValueType::Dword, {1, 0, 0, 0}};
    reg.values[u"unreadable"] = {TRegValueType::Binary, {1}, false};
    reg.values[u"unreadableSz"] = {TRegValueType::Sz, Utf16(u"x"), false};
    reg.values[u"grewAfterSizing"] = {TRegValueType::Binary, std::vector<std::uint8_t>(41, 1), true, 40};
    reg.values[u"shrankAfterSizing"] = {TRegValueType::Binary, std::vector<std::uint8_t>(20, 1), true, 40};
    const auto outcome = [](auto read) -> std::string {
        try {
            return "read " + std::to_string(read());
        } catch (const InvalidDataTypeError&) {
            return "invalid type";
        } catch (const DataReadError&) {
            return "unreadable";
        }
    };
    TRegistryReader reader(reg);
    ASSERT_TRUE(reader.OpenKeyReadOnly(u"\\key"));
    for (const char16_t* name : {u"forty", u"fortyOne", u"unknownType", u"empty", u"sz", u"dword", u"unreadable",
                                 u"unreadableSz", u"grewAfterSizing", u"shrankAfterSizing", u"absent"}) {
        std::uint8_t viaKey[40] = {};
        std::uint8_t alone[40] = {};
        const std::string expected = outcome([&] { return reader.ReadBinaryData(name, viaKey, 40); });
        const std::string got = outcome([&] {
            const auto n = TRegistryReader::ReadBinaryValue(reg, u"\\key", name, alone, 40);
            if (!n) throw std::logic_error("key not opened");
            return *n;
        });
        EXPECT_EQ(got, expected) << ToUtf8(name);
        if (expected.starts_with("read")) {
            EXPECT_EQ(0, std::memcmp(viaKey, alone, 40)) << ToUtf8(name);
        }
    }
    reader.CloseKey();
    std::uint8_t buf[40] = {};
    EXPECT_EQ(TRegistryReader::ReadBinaryValue(reg, u"\\missing", u"forty", buf, 40), std::nullopt);
    EXPECT_EQ(reg.open, 0);
}

TEST(RegistryReader, OneKeyAtATime) {
    FakeRegistry reg;
    {
        TRegistryReader reader(reg);
        EXPECT_TRUE(reader.OpenKeyReadOnly(u"\\a"));
        EXPECT_TRUE(reader.OpenKeyReadOnly(u"\\b"));
        EXPECT_EQ(reg.open, 1);  // opening closes the key before
        EXPECT_FALSE(reader.OpenKeyReadOnly(u"\\missing"));
        EXPECT_FALSE(reader.HasCurrentKey());
        EXPECT_EQ(reg.open, 0);
        EXPECT_TRUE(reader.GetKeyNames().empty());
        EXPECT_TRUE(reader.OpenKeyReadOnly(u"\\a"));
        EXPECT_EQ(reader.GetKeyNames(), (std::vector<UString>{u"0001", u"0000"}));  // enumeration order kept
    }
    EXPECT_EQ(reg.open, 0);  // released with the reader
}

}  // namespace
}  // namespace orv
