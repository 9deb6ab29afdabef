#include "app/refusal_messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#include "app/x11_setup.h"

// What one entry must give. Entry 8 has 137 bytes, needs 3 bytes of pad to reach 140, and so has a
// length of 35 units of four bytes.
struct MessageShape {
  int index;
  std::size_t bytes;
  Uint16 length;
  int pad;
};

// Each entry's size decides the reply's length field and pad, so the sizes
// are fixed here entry by entry, one row for each.
constexpr MessageShape kShapes[] = {
    {0, 29, 8, 3},    {1, 37, 10, 3},   {2, 64, 16, 0},  {3, 40, 10, 0},   {4, 12, 3, 0},
    {5, 23, 6, 1},    {6, 26, 7, 2},    {7, 38, 10, 2},  {8, 137, 35, 3},  {9, 141, 36, 3},
    {10, 79, 20, 1},  {11, 80, 20, 0},  {12, 62, 16, 2}, {13, 189, 48, 3}, {14, 171, 43, 1},
    {15, 55, 14, 1},  {16, 54, 14, 2},  {17, 45, 12, 3}, {18, 49, 13, 3},  {19, 38, 10, 2},
    {20, 49, 13, 3},  {21, 107, 27, 1}, {22, 64, 16, 0}, {23, 84, 21, 0},  {24, 126, 32, 2},
    {25, 242, 61, 2}, {26, 105, 27, 3},
};

TEST(RefusalMessagesTest, HoldsAnEntryForEachShapeThenNull) {
  const int count = static_cast<int>(std::size(kShapes));
  EXPECT_EQ(countRefusalMessages(), count) << "a new entry needs its row in kShapes";
  EXPECT_EQ(refusalMessages[count], nullptr);
}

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

INSTANTIATE_TEST_SUITE_P(Table, RefusalMessageShapeTest, ::testing::ValuesIn(kShapes),
                         [](const ::testing::TestParamInfo<MessageShape>& info) {
                           return "Entry" + std::to_string(info.param.index);
                         });

// The table's one rule, of every entry up to the null one, as its header
// says it.
constexpr const char* kTableRule =
    "upper-case printable ASCII, a line feed allowed, of 1 to 255 bytes";

TEST(RefusalMessagesTest, EveryEntryKeepsTheTablesRule) {
  for (int i = 0; i < countRefusalMessages(); ++i) {
    const std::string text = refusalMessages[i];
    EXPECT_GE(text.size(), 1u) << "entry " << i << " breaks the rule: " << kTableRule;
    EXPECT_LE(text.size(), kMaxReasonBytes) << "entry " << i << " breaks the rule: " << kTableRule;
    for (char c : text) {
      const bool kept = c == '\n' || (c >= ' ' && c <= '~' && !(c >= 'a' && c <= 'z'));
      EXPECT_TRUE(kept) << "entry " << i << ", byte " << int(c)
                        << ", breaks the rule: " << kTableRule;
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

TEST(RefusalMessagesTest, TheAuthorEntryHoldsOneQuoteThatIsNeverClosed) {
  const std::string text = refusalMessages[24];
  EXPECT_EQ(std::count(text.begin(), text.end(), '"'), 1);
}
