// Secrets on POSIX: getrandom(2) for random bytes, libcrypto's SHA-256.
#include "platform/Errors.h"
#include "platform/Secrets.h"

#include <openssl/evp.h>

#include <cerrno>
#include <memory>

#include <sys/random.h>

namespace orv {

void SystemRandomBytes(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw PlatformError("the system's random source failed");
        }
        done += static_cast<std::size_t>(n);
    }
}

TSha256 Sha256(std::string_view bytes) {
    TSha256 digest{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
        length != digest.size()) {
        throw PlatformError("SHA-256 failed");
    }
    return digest;
}

}  // namespace orv
