#include "platform/Registry.h"

#include "platform/Errors.h"

#include <algorithm>
#include <cstring>

namespace orv {

TRegValueRead IRegistry::ReadValue(const UString& path, const UString& name, std::uint8_t* buffer,
                                   std::size_t size) {
    using TResult = TRegValueRead::TResult;
    const auto key = OpenKeyReadOnly(path);
    if (!key) return {TResult::NoKey, {}};
    const auto info = key->QueryValueInfo(name);
    if (!info) return {TResult::NoValue, {}};
    if (info->size > size) return {TResult::TooLarge, *info};
    const auto data = key->QueryValueData(name);
    if (!data || data->size() > size) return {TResult::Failed, *info};
    if (!data->empty()) std::memcpy(buffer, data->data(), data->size());
    return {TResult::Read, {info->type, static_cast<std::uint32_t>(data->size())}};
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
    const auto info = fKey->QueryValueInfo(name);
    if (!info) return 0;
    const auto type = static_cast<TRegValueType>(info->type);
    if (type == TRegValueType::Sz || type == TRegValueType::ExpandSz ||
        type == TRegValueType::Dword || info->size > size) {
        throw InvalidDataTypeError(ToUtf8(name));
    }
    const auto data = fKey->QueryValueData(name);
    // A value that grew past the buffer since it was sized cannot be read into it.
    if (!data || data->size() > size) throw DataReadError(ToUtf8(name));
    const std::size_t n = data->size();
    if (n > 0) std::memcpy(buffer, data->data(), n);
    return n;
}

std::optional<std::size_t> TRegistryReader::ReadBinaryValue(IRegistry& registry, const UString& path,
                                                            const UString& name, std::uint8_t* buffer,
                                                            std::size_t size) {
    using TResult = TRegValueRead::TResult;
    const TRegValueRead read = registry.ReadValue(path, name, buffer, size);
    if (read.result == TResult::NoKey) return std::nullopt;
    if (read.result == TResult::NoValue) return 0;
    // The type first, as a reader that sized the value before reading it would see it.
    const auto type = static_cast<TRegValueType>(read.info.type);
    if (type == TRegValueType::Sz || type == TRegValueType::ExpandSz || type == TRegValueType::Dword ||
        read.result == TResult::TooLarge) {
        throw InvalidDataTypeError(ToUtf8(name));
    }
    if (read.result == TResult::Failed) throw DataReadError(ToUtf8(name));
    return read.info.size;
}

}  // namespace orv
