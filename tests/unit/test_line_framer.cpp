// The line framer: lines across chunk boundaries, the CR rule, and the length limit with and
// without the LF.
#include "remote/LineFramer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orv {
namespace {

struct TFramed {
    std::vector<std::string> lines;
    bool tooLong = false;
};

TFramed Frame(std::size_t limit, const std::vector<std::string>& chunks) {
    TLineFramer framer(limit);
    TFramed out;
    for (const auto& chunk : chunks) {
        framer.Append(chunk);
        std::string line;
        for (;;) {
            const auto result = framer.Next(line);
            if (result == TLineFramer::TResult::NeedMore) break;
            if (result == TLineFramer::TResult::TooLong) {
                out.tooLong = true;
                return out;
            }
            out.lines.push_back(line);
        }
    }
    return out;
}

TEST(LineFramer, LinesAcrossChunksAndTheCrRule) {
    const TFramed f = Frame(16, {"1\n2", "\r\n3\r", "\r\n\n", "4 x\r\nrest"});
    EXPECT_EQ(f.lines, (std::vector<std::string>{"1", "2", "3\r", "", "4 x"}));
    EXPECT_FALSE(f.tooLong);
}

TEST(LineFramer, LimitCountsTheDroppedCrAndHoldsWithoutLf) {
    const std::string full(16, 'a');
    EXPECT_EQ(Frame(16, {full + "\n"}).lines, std::vector<std::string>{full});
    EXPECT_TRUE(Frame(16, {full + "a\n"}).tooLong);
    EXPECT_TRUE(Frame(16, {std::string(15, 'a') + "\r" + "\r\n"}).tooLong);  // 17 bytes
    // Without any LF: refused once more than the limit has arrived, not before.
    EXPECT_FALSE(Frame(16, {full}).tooLong);
    EXPECT_TRUE(Frame(16, {full, "b"}).tooLong);
}

TEST(LineFramer, KeepsNoBufferOnceIdle) {
    TLineFramer framer(16);
    framer.Append("1\n");
    std::string line;
    ASSERT_EQ(framer.Next(line), TLineFramer::TResult::Line);
    EXPECT_EQ(framer.Pending(), 0u);
    EXPECT_EQ(framer.Next(line), TLineFramer::TResult::NeedMore);
}

}  // namespace
}  // namespace orv
