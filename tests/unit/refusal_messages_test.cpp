/*
 * Holds the table of refusal texts to what the X11 setup reply can carry. Each text's size is run
 * through setFailureReason and reasonPadSize and compared with a fixed row, while the loops over
 * countRefusalMessages() test rules that apply to all entries. Several tests name entries by
 * index, so inserting, removing or moving a text means changing the numbers here as well.
 */
#include "app/refusal_messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "app/x11_setup.h"

// With 27 entries the last index is 26, and index 27 is the null at which loops over the table
// stop.
TEST(RefusalMessagesTest, HoldsTwentySevenEntriesThenNull) {
  EXPECT_EQ(countRefusalMessages(), 27);
  EXPECT_EQ(refusalMessages[27], nullptr);
}

// What one entry must give. Entry 8 has 137 bytes, needs 3 bytes of pad to reach 140, and so has a
// length of 35 units of four bytes.
struct MessageShape {
  int index;
  std::size_t bytes;
  Uint16 length;
  int pad;
};

class RefusalMessageShapeTest : public ::testing::TestWithParam<MessageShape> {};

// Each entry's size decides the reply's length field and pad, so the sizes
// are fixed here entry by entry.
TEST_P(RefusalMessageShapeTest, HasItsLengthAndFraming) {
  const MessageShape& shape = GetParam();
  const char* text = refusalMessages[shape.index];
  // Ends the test here, since strlen must not be given a null pointer.
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::strlen(text), shape.bytes);
  xConnSetupPrefix reply = failedSetupPrefix();
  setFailureReason(reply, std::strlen(text));
  EXPECT_EQ(reply.lengthReason, shape.bytes);
  EXPECT_EQ(reply.length, shape.length);
  EXPECT_EQ(reasonPadSize(reply.lengthReason), shape.pad);
}

// One row per entry, in table order. Entry 25 is the longest: 242 bytes and 2 of pad make 244, or
// 61 units.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusalMessageShapeTest,
    ::testing::Values(
        MessageShape{0, 29, 8, 3}, MessageShape{1, 37, 10, 3}, MessageShape{2, 64, 16, 0},
        MessageShape{3, 40, 10, 0}, MessageShape{4, 12, 3, 0}, MessageShape{5, 23, 6, 1},
        MessageShape{6, 26, 7, 2}, MessageShape{7, 38, 10, 2}, MessageShape{8, 137, 35, 3},
        MessageShape{9, 141, 36, 3}, MessageShape{10, 79, 20, 1}, MessageShape{11, 80, 20, 0},
        MessageShape{12, 62, 16, 2}, MessageShape{13, 189, 48, 3}, MessageShape{14, 171, 43, 1},
        MessageShape{15, 55, 14, 1}, MessageShape{16, 54, 14, 2}, MessageShape{17, 45, 12, 3},
        MessageShape{18, 49, 13, 3}, MessageShape{19, 38, 10, 2}, MessageShape{20, 49, 13, 3},
        MessageShape{21, 107, 27, 1}, MessageShape{22, 64, 16, 0}, MessageShape{23, 84, 21, 0},
        MessageShape{24, 126, 32, 2}, MessageShape{25, 242, 61, 2}, MessageShape{26, 105, 27, 3}),
    [](const ::testing::TestParamInfo<MessageShape>& info) {
      return "Entry" + std::to_string(info.param.index);
    });

// What the table's header promises, of every entry up to the null one,
// so that an entry added later is held to it without a row of its own.
TEST(RefusalMessagesTest, EveryEntryIsUpperCasePrintableAsciiThatALengthByteHolds) {
  for (int i = 0; i < countRefusalMessages(); ++i) {
    const std::string text = refusalMessages[i];
    EXPECT_GE(text.size(), 1u) << "entry " << i;
    EXPECT_LE(text.size(), kMaxReasonBytes) << "entry " << i;
    for (char c : text) {
      // The byte is printed as a number, because a control character would not be readable in the
      // failure text.
      EXPECT_TRUE(c == '\n' || (c >= ' ' && c <= '~')) << "entry " << i << ", byte " << int(c);
      EXPECT_FALSE(c >= 'a' && c <= 'z') << "entry " << i << ": " << text;
    }
  }
}

// The line break is at offset 45, so the second line starts at 46. Its 18 bytes bring the total to
// 45 + 1 + 18 = 64, the size in the row for entry 22.
TEST(RefusalMessagesTest, TwoLineEntrySplitsAfterByte45) {
  const std::string text = refusalMessages[22];
  ASSERT_EQ(text.find('\n'), 45u);
  EXPECT_EQ(text.find('\n', 46), std::string::npos);
  const std::string second = text.substr(46);
  EXPECT_EQ(second.size(), 18u);
  EXPECT_EQ(second[0], ' ');
  EXPECT_NE(second.find("42"), std::string::npos);
}

TEST(RefusalMessagesTest, OnlyTheAuthorEntryHoldsAQuote) {
  for (int i = 0; i < countRefusalMessages(); ++i) {
    const std::string text = refusalMessages[i];
    const auto quotes = std::count(text.begin(), text.end(), '"');
    // Entry 24 must hold exactly one double quote and the others none; the next check does the
    // same for the line break of entry 22.
    EXPECT_EQ(quotes, i == 24 ? 1 : 0) << "entry " << i;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), i == 22 ? 1 : 0) << "entry " << i;
  }
}
