#include "platform/PlatformTypes.h"

#include <gtest/gtest.h>

namespace orv {

TEST(Text, Utf16AndUtf8RoundTrip) {
    const UString samples[] = {u"", u"Asus Xonar D2X", u"caf\u00e9 \u20ac", u"\U0001F3B5 eq"};
    for (const auto& s : samples) EXPECT_EQ(FromUtf8(ToUtf8(s)), s);
    EXPECT_EQ(ToUtf8(u"\u00e9"), "\xc3\xa9");
    EXPECT_EQ(FromUtf8("\xff"), u"\uFFFD");  // an invalid byte is replaced, not dropped
}

}  // namespace orv
