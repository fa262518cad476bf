// The line framer in process: the fuzzer's bytes cut into the chunks it chooses (the first
// byte of each chunk says how long it is), fed to the framer; the lines it gives must be
// exactly those a plain reading of the rules gives: LF ends a line, one CR before it is
// dropped, a line over the limit (with or without its LF) ends the stream with "too long".
#include "remote/LineFramer.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::size_t kLimit = 48;  // small, so the fuzzer reaches it with small inputs

struct TOutcome {
    std::vector<std::string> lines;
    bool tooLong = false;
    bool operator==(const TOutcome&) const = default;
};

TOutcome Reference(std::string_view stream) {
    TOutcome out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t lf = stream.find('\n', start);
        if (lf == std::string_view::npos) {
            out.tooLong = stream.size() - start > kLimit;
            return out;
        }
        if (lf - start > kLimit) {
            out.tooLong = true;
            return out;
        }
        std::string line(stream.substr(start, lf - start));
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.lines.push_back(line);
        start = lf + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string stream;
    orv::TLineFramer framer(kLimit);
    TOutcome got;
    std::size_t i = 0;
    while (i < size && !got.tooLong) {
        const std::size_t chunk = data[i++] % 64;
        const std::size_t n = std::min(chunk, size - i);
        const std::string_view bytes(reinterpret_cast<const char*>(data + i), n);
        i += n;
        stream.append(bytes);
        framer.Append(bytes);
        std::string line;
        for (;;) {
            const auto result = framer.Next(line);
            if (result == orv::TLineFramer::TResult::NeedMore) break;
            if (result == orv::TLineFramer::TResult::TooLong) {
                got.tooLong = true;
                break;
            }
            got.lines.push_back(line);
        }
    }
    // What the framer saw is the stream up to where it stopped.
    if (got != Reference(stream)) {
        std::fprintf(stderr, "framer differs after %zu bytes\n", stream.size());
        std::abort();
    }
    return 0;
}
