#include "platform/Registry.h"

#include "platform/Errors.h"

#include <algorithm>
#include <cstring>

namespace orv {

namespace {

// An open key's value into `buffer`: sized first, then read.
TRegValueRead ReadFromKey(IRegistryKey& key, const UString& name, std::uint8_t* buffer, std::size_t size) {
    using TResult = TRegValueRead::TResult;
    const auto info = key.QueryValueInfo(name);
    if (!info) return {TResult::NoValue, {}};
    if (info->size > size) return {TResult::TooLarge, *info};
    const auto data = key.QueryValueData(name);
    // A value that grew past the buffer since it was sized cannot be read into it.
    if (!data || data->size() > size) return {TResult::Failed, *info};
    if (!data->empty()) std::memcpy(buffer, data->data(), data->size());
    return {TResult::Read, {info->type, static_cast<std::uint32_t>(data->size())}};
}

// The binary reading rules over a read of an existing key: the bytes' count, or the error.
std::size_t BinaryReadCount(const TRegValueRead& read, const UString& name) {
    using TResult = TRegValueRead::TResult;
    if (read.result == TResult::NoValue || read.result == TResult::NoKey) return 0;
    // The type first, as a reader that sized the value before reading it sees it.
    const auto type = static_cast<TRegValueType>(read.info.type);
    if (type == TRegValueType::Sz || type == TRegValueType::ExpandSz || type == TRegValueType::Dword ||
        read.result == TResult::TooLarge) {
        throw InvalidDataTypeError(ToUtf8(name));
    }
    if (read.result == TResult::Failed) throw DataReadError(ToUtf8(name));
    return read.info.size;
}

}  // namespace

TRegValueRead IRegistry::ReadValue(const UString& path, const UString& name, std::uint8_t* buffer,
                                   std::size_t size) {
    const auto key = OpenKeyReadOnly(path);
    if (!key) return {TRegValueRead::TResult::NoKey, {}};
    return ReadFromKey(*key, name, buffer, size);
}

bool TRegistryReader::OpenKeyReadOnly(const UString& path) {
    CloseKey();
    fKey = fRegistry.OpenKeyReadOnly(path);
    return fKey != nullptr;
}

void TRegistryReader::CloseKey() { fKey.reset(); }

std::vector<UString> TRegistryReader::GetKeyNames() {
    if (!fKey) return {};
    return fKey->EnumKeyNames();
}

UString TRegistryReader::ReadString(const UString& name) {
    if (!fKey) return {};
    const auto info = fKey->QueryValueInfo(name);
    if (!info) return {};
    const auto type = static_cast<TRegValueType>(info->type);
    if (type != TRegValueType::Sz && type != TRegValueType::ExpandSz) {
        throw InvalidDataTypeError(ToUtf8(name));
    }
    const auto data = fKey->QueryValueData(name);
    if (!data) throw DataReadError(ToUtf8(name));
    // UTF-16LE up to the first NUL (or the end, for a value stored without one).
    UString text;
    for (std::size_t i = 0; i + 1 < data->size(); i += 2) {
        const char16_t c = static_cast<char16_t>((*data)[i] | ((*data)[i + 1] << 8));
        if (c == 0) break;
        text += c;
    }
    return text;
}

std::size_t TRegistryReader::ReadBinaryData(const UString& name, std::uint8_t* buffer,
                                            std::size_t size) {
    if (!fKey) return 0;
    return BinaryReadCount(ReadFromKey(*fKey, name, buffer, size), name);
}

std::optional<std::size_t> TRegistryReader::ReadBinaryValue(IRegistry& registry, const UString& path,
                                                            const UString& name, std::uint8_t* buffer,
                                                            std::size_t size) {
    const TRegValueRead read = registry.ReadValue(path, name, buffer, size);
    if (read.result == TRegValueRead::TResult::NoKey) return std::nullopt;
    return BinaryReadCount(read, name);
}

}  // namespace orv
