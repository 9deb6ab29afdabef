#include "app/log.h"

#include <gtest/gtest.h>

#include <string>

struct ByteOrderCase {
  Uint8 byte;
  const char* text;
  const char* name;
};

class ByteOrderTextTest : public ::testing::TestWithParam<ByteOrderCase> {};

TEST_P(ByteOrderTextTest, PrintableAsItIsOthersEscaped) {
  char text[kByteOrderTextSize];
  formatByteOrder(GetParam().byte, text);
  EXPECT_EQ(std::string(text), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, ByteOrderTextTest,
    ::testing::Values(
        ByteOrderCase{'l', "l", "LittleEndian"}, ByteOrderCase{'B', "B", "BigEndian"},
        ByteOrderCase{' ', " ", "Space"}, ByteOrderCase{'~', "~", "Tilde"},
        ByteOrderCase{'\\', "\\", "Backslash"}, ByteOrderCase{0x00, "\\x00", "Nul"},
        ByteOrderCase{0x0A, "\\x0a", "LineFeed"}, ByteOrderCase{0x1B, "\\x1b", "Escape"},
        ByteOrderCase{0x1F, "\\x1f", "BelowSpace"}, ByteOrderCase{0x7F, "\\x7f", "Delete"},
        ByteOrderCase{0x80, "\\x80", "HighBit"}, ByteOrderCase{0xFF, "\\xff", "AllOnes"}),
    [](const ::testing::TestParamInfo<ByteOrderCase>& info) { return info.param.name; });
