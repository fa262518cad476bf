// The ten bands and the level range, as every part of the program counts them: the card's
// driver, the PipeWire filter, the servers, the page's API and the client. One list, no
// dependencies, so the client includes it without anything of the server's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace orv {

inline constexpr std::size_t kBandCount = 10;

// The bands' centre frequencies in Hz, 30 Hz first; the line protocol and the web API name a
// band by this number.
inline constexpr std::array<std::int32_t, kBandCount> kBandHz = {30,   60,   120,  250,  500,
                                                                1000, 2000, 4000, 8000, 16000};
// The short names people type and read (the client's arguments and table, the page's labels).
inline constexpr std::array<const char*, kBandCount> kBandNames = {"30",  "60", "120", "250", "500",
                                                                   "1k", "2k", "4k",  "8k",  "16k"};

// Levels, as the sliders and every remote control count them.
inline constexpr int kMinLevel = -5;
inline constexpr int kMaxLevel = 5;

}  // namespace orv
