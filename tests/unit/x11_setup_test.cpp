#include "app/x11_setup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Encodes into a buffer of exactly kReplyPrefixSize bytes and returns a copy that gtest can
// compare and print as a whole.
std::vector<Uint8> encoded(const xConnSetupPrefix& prefix,
                           WireOrder order = WireOrder::LowByteFirst) {
  Uint8 bytes[kReplyPrefixSize];
  encodeSetupPrefix(prefix, order, bytes);
  return std::vector<Uint8>(bytes, bytes + kReplyPrefixSize);
}

}  // namespace

// A client's first byte decides the order of its fields and of the reply's.
// Every field here has two different bytes, so a swap cannot go unseen.
struct OrderCase {
  const char* name;
  Uint8 byteOrder;
  std::vector<Uint8> fieldBytes;  // offsets 2 to 9 of the client's prefix
  xConnClientPrefix decoded;
  // For 0x010B, low byte first gives 0B 01 and high byte first gives 01 0B.
  std::vector<Uint8> replyBytes;  // the reply prefix {0, 0x1D, 0x010B, 0x0203, 0x0408}
};

class ByteOrderTest : public ::testing::TestWithParam<OrderCase> {};

TEST_P(ByteOrderTest, DecodesAndEncodesInTheAnnouncedOrder) {
  const OrderCase& c = GetParam();
  // Bytes 1, 10 and 11 carry no field. They are filled with 0xEE so that a decoder reading from a
  // wrong offset gives a value that matches no expected field.
  Uint8 bytes[kClientPrefixSize] = {c.byteOrder, 0xEE};
  std::copy(c.fieldBytes.begin(), c.fieldBytes.end(), bytes + 2);
  bytes[10] = bytes[11] = 0xEE;
  const xConnClientPrefix prefix = decodeClientPrefix(bytes);
  EXPECT_EQ(prefix.byteOrder, c.byteOrder);
  EXPECT_EQ(prefix.majorVersion, c.decoded.majorVersion);
  EXPECT_EQ(prefix.minorVersion, c.decoded.minorVersion);
  EXPECT_EQ(prefix.nbytesAuthProto, c.decoded.nbytesAuthProto);
  EXPECT_EQ(prefix.nbytesAuthString, c.decoded.nbytesAuthString);

  const xConnSetupPrefix reply{0, 0x1D, 0x010B, 0x0203, 0x0408};
  // The order comes from the client's byte by way of wireOrderOf, so this also tests that choice.
  EXPECT_EQ(encoded(reply, wireOrderOf(c.byteOrder)), c.replyBytes);
}

namespace {

// Fields and reply of a client whose first byte stands for low byte first.
OrderCase lowByteFirst(const char* name, Uint8 byteOrder) {
  // The field bytes are the same for each byteOrder given, so the cases built here differ only in
  // how that first byte is understood.
  return OrderCase{name,
                   byteOrder,
                   {0x0B, 0x01, 0x01, 0x02, 0x12, 0x03, 0x10, 0x04},
                   {byteOrder, 0x010B, 0x0201, 0x0312, 0x0410},
                   {0x00, 0x1D, 0x0B, 0x01, 0x03, 0x02, 0x08, 0x04}};
}

}  // namespace

// Anything but 'B', such as the 'G' of an HTTP request, is low byte first.
INSTANTIATE_TEST_SUITE_P(
    Orders, ByteOrderTest,
    ::testing::Values(lowByteFirst("LowByteFirst", 'l'),
                      OrderCase{"HighByteFirst",
                                'B',
                                {0x01, 0x0B, 0x02, 0x01, 0x03, 0x12, 0x04, 0x10},
                                {'B', 0x010B, 0x0201, 0x0312, 0x0410},
                                {0x00, 0x1D, 0x01, 0x0B, 0x02, 0x03, 0x04, 0x08}},
                      lowByteFirst("OtherByteLowFirst", 'G'),
                      lowByteFirst("LowerCaseBLowFirst", 'b'), lowByteFirst("NulLowFirst", 0x00)),
    [](const ::testing::TestParamInfo<OrderCase>& info) { return info.param.name; });

// A reason's size and what must follow from it. For 29 bytes the second byte is 0x1D, the pad is
// 3, and the length is 32 / 4 = 8, in the seventh byte. For 258 the size wraps to 2, so the pad is
// 2 and the length is 1, both taken from the wrapped size.
struct ReplyCase {
  std::size_t reasonBytes;
  std::vector<Uint8> prefix;
  int pad;
};

class FailedReplyTest : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(FailedReplyTest, EncodesLengthsAndPad) {
  xConnSetupPrefix reply = failedSetupPrefix();
  setFailureReason(reply, GetParam().reasonBytes);
  EXPECT_EQ(encoded(reply), GetParam().prefix);
  // Uses the stored one-byte length, not the size passed in, so that the pad agrees with the
  // length the client reads.
  EXPECT_EQ(reasonPadSize(reply.lengthReason), GetParam().pad);
}

// Lengths past 255 wrap, as the one-byte field does.
INSTANTIATE_TEST_SUITE_P(
    Lengths, FailedReplyTest,
    ::testing::Values(ReplyCase{29, {0x00, 0x1D, 0x0B, 0x00, 0x00, 0x00, 0x08, 0x00}, 3},
                      ReplyCase{12, {0x00, 0x0C, 0x0B, 0x00, 0x00, 0x00, 0x03, 0x00}, 0},
                      ReplyCase{1, {0x00, 0x01, 0x0B, 0x00, 0x00, 0x00, 0x01, 0x00}, 3},
                      ReplyCase{255, {0x00, 0xFF, 0x0B, 0x00, 0x00, 0x00, 0x40, 0x00}, 1},
                      ReplyCase{0, {0x00, 0x00, 0x0B, 0x00, 0x00, 0x00, 0x00, 0x00}, 0},
                      ReplyCase{258, {0x00, 0x02, 0x0B, 0x00, 0x00, 0x00, 0x01, 0x00}, 2}),
    [](const ::testing::TestParamInfo<ReplyCase>& info) {
      return "Reason" + std::to_string(info.param.reasonBytes);
    });

// The second call has to replace both length fields. Of the 242 bytes set first, with a length of
// 61, nothing may remain: 12 bytes give 0x0C and a length of 3.
TEST(X11SetupTest, ReusedReplyKeepsOnlyTheLatestReason) {
  xConnSetupPrefix reply = failedSetupPrefix();
  setFailureReason(reply, 242);
  setFailureReason(reply, 12);
  EXPECT_EQ(encoded(reply), (std::vector<Uint8>{0x00, 0x0C, 0x0B, 0x00, 0x00, 0x00, 0x03, 0x00}));
}

// The whole reply: prefix in the client's order, the reason, then zeros to
// a 4-byte boundary; a reason past what the length byte holds is cut.
struct WholeReplyCase {
  const char* name;
  std::string reason;
  WireOrder order;
  std::vector<Uint8> prefix;
  std::size_t reasonBytes;
  std::size_t pad;
};

class WholeReplyTest : public ::testing::TestWithParam<WholeReplyCase> {};

TEST_P(WholeReplyTest, CarriesPrefixReasonAndZeroPad) {
  const WholeReplyCase& c = GetParam();
  const FailedSetupReply reply = encodeFailedSetupReply(c.reason.c_str(), c.order);
  std::vector<Uint8> expected = c.prefix;
  expected.insert(expected.end(), c.reason.begin(), c.reason.begin() + c.reasonBytes);
  expected.insert(expected.end(), c.pad, 0x00);
  ASSERT_EQ(reply.size, static_cast<int>(expected.size()));
  EXPECT_EQ(std::vector<Uint8>(reply.bytes, reply.bytes + reply.size), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, WholeReplyTest,
    ::testing::Values(WholeReplyCase{"LowFirstPadded",
                                     "NOPE!",
                                     WireOrder::LowByteFirst,
                                     {0x00, 0x05, 0x0B, 0x00, 0x00, 0x00, 0x02, 0x00},
                                     5,
                                     3},
                      WholeReplyCase{"HighFirstPadded",
                                     "NOPE!",
                                     WireOrder::HighByteFirst,
                                     {0x00, 0x05, 0x00, 0x0B, 0x00, 0x00, 0x00, 0x02},
                                     5,
                                     3},
                      WholeReplyCase{"NoPad",
                                     "GO AWAY.",
                                     WireOrder::LowByteFirst,
                                     {0x00, 0x08, 0x0B, 0x00, 0x00, 0x00, 0x02, 0x00},
                                     8,
                                     0},
                      WholeReplyCase{"LongestCut",
                                     std::string(300, 'X'),
                                     WireOrder::HighByteFirst,
                                     {0x00, 0xFF, 0x00, 0x0B, 0x00, 0x00, 0x00, 0x40},
                                     255,
                                     1}),
    [](const ::testing::TestParamInfo<WholeReplyCase>& info) { return info.param.name; });

// Sizes of the authorization name and data, and the bytes that both take on the wire.
struct AuthCase {
  Uint16 nameBytes;
  Uint16 dataBytes;
  int expected;
};

class AuthorizationSizeTest : public ::testing::TestWithParam<AuthCase> {};

// Each part is rounded up by itself, before the sum: 18 becomes 20 and 16 stays, which makes 36,
// whereas rounding the sum of 34 would give the same and prove less than the single parts 1 and 5
// do.
TEST_P(AuthorizationSizeTest, PadsEachPartToFour) {
  xConnClientPrefix prefix{'l', 11, 0, GetParam().nameBytes, GetParam().dataBytes};
  EXPECT_EQ(authorizationSize(prefix), GetParam().expected);
}

// The largest sizes, 65535 each, round up to 65536 and add up to 131072. Neither the rounded part
// nor the sum fits in 16 bits, so the calculation has to be done in a wider type than the fields
// have.
INSTANTIATE_TEST_SUITE_P(Lengths, AuthorizationSizeTest,
                         ::testing::Values(AuthCase{0, 0, 0}, AuthCase{18, 16, 36},
                                           AuthCase{1, 0, 4}, AuthCase{0, 5, 8},
                                           AuthCase{65535, 65535, 131072}),
                         [](const ::testing::TestParamInfo<AuthCase>& info) {
                           return "Name" + std::to_string(info.param.nameBytes) + "Data" +
                                  std::to_string(info.param.dataBytes);
                         });
