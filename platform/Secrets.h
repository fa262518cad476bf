// The operating system's random source and a hash, for the web remote's device keys: the
// key is made here, and only its hash is kept. POSIX: getrandom and libcrypto; Windows: CNG.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace orv {

using TSha256 = std::array<std::uint8_t, 32>;

// Fills `out` from the system's cryptographic random source. Raises PlatformError when the
// system gives none (never falls back to a weaker one).
void SystemRandomBytes(std::span<std::uint8_t> out);
// SHA-256 of `bytes`. Raises PlatformError when the system's library fails.
TSha256 Sha256(std::string_view bytes);

// Lower-case hexadecimal, two digits a byte.
std::string HexText(std::span<const std::uint8_t> bytes);
// `a` == `b`, in a time that depends only on their lengths.
bool SameBytes(std::string_view a, std::string_view b);

}  // namespace orv
