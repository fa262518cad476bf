// Secrets on Windows: CNG's system random source and its SHA-256 provider.
#include "platform/Errors.h"
#include "platform/Secrets.h"

#include <windows.h>
#include <bcrypt.h>

namespace orv {

namespace {

bool Succeeded(NTSTATUS status) { return status >= 0; }

}  // namespace

void SystemRandomBytes(std::span<std::uint8_t> out) {
    if (out.empty()) return;
    if (!Succeeded(BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(out.size()),
                                   BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
        throw PlatformError("the system's random source failed");
    }
}

TSha256 Sha256(std::string_view bytes) {
    TSha256 digest{};
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (!Succeeded(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
        throw PlatformError("SHA-256 failed");
    }
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool ok = Succeeded(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0));
    if (ok) {
        // The data is only read; CNG's signature takes a plain pointer.
        auto* data = reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data()));
        ok = Succeeded(BCryptHashData(hash, data, static_cast<ULONG>(bytes.size()), 0)) &&
             Succeeded(BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0));
        BCryptDestroyHash(hash);
    }
    BCryptCloseAlgorithmProvider(algorithm, 0);
    if (!ok) throw PlatformError("SHA-256 failed");
    return digest;
}

}  // namespace orv
