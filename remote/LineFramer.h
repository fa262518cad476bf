// Cuts a connection's bytes into command lines: bytes in, whole lines or "too long" out.
// No socket here, so the framing rules are tested and fuzzed on their own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orv {

class TLineFramer {
public:
    // At most this many bytes may stand before a line's LF, a dropped CR included.
    explicit TLineFramer(std::size_t maxLineLength) : fMaxLineLength(maxLineLength) {}

    enum class TResult {
        Line,      // `line` holds the next line, without its LF and the one CR before it
        NeedMore,  // no complete line yet: read more
        TooLong,   // the line is over the limit (with or without its LF): it can never be valid
    };

    void Append(std::string_view bytes);
    TResult Next(std::string& line);

    // Bytes received and not yet taken as lines.
    std::size_t Pending() const { return fInput.size() - fStart; }
    // Forgets everything (an idle connection keeps no buffer).
    void Clear();

private:
    std::size_t fMaxLineLength;
    std::string fInput;  // received bytes; those before fStart are taken
    std::size_t fStart = 0;
};

}  // namespace orv
