#include "app/x11_setup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<Uint8> encoded(const xConnSetupPrefix& prefix) {
  Uint8 bytes[kReplyPrefixSize];
  encodeSetupPrefix(prefix, bytes);
  return std::vector<Uint8>(bytes, bytes + kReplyPrefixSize);
}

}  // namespace

TEST(X11SetupTest, DecodesEveryFieldLowByteFirst) {
  const Uint8 bytes[kClientPrefixSize] = {'B',  0xEE, 0x00, 0x0B, 0x01, 0x02,
                                          0x12, 0x00, 0x10, 0x00, 0xEE, 0xEE};
  const xConnClientPrefix prefix = decodeClientPrefix(bytes);
  EXPECT_EQ(prefix.byteOrder, 'B');
  EXPECT_EQ(prefix.majorVersion, 11 * 256);
  EXPECT_EQ(prefix.minorVersion, 0x0201);
  EXPECT_EQ(prefix.nbytesAuthProto, 18);
  EXPECT_EQ(prefix.nbytesAuthString, 16);
}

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

TEST(X11SetupTest, ReusedReplyKeepsOnlyTheLatestReason) {
  xConnSetupPrefix reply = failedSetupPrefix();
  setFailureReason(reply, 242);
  setFailureReason(reply, 12);
  EXPECT_EQ(encoded(reply), (std::vector<Uint8>{0x00, 0x0C, 0x0B, 0x00, 0x00, 0x00, 0x03, 0x00}));
}

struct AuthCase {
  Uint16 nameBytes;
  Uint16 dataBytes;
  int expected;
};

class AuthorizationSizeTest : public ::testing::TestWithParam<AuthCase> {};

TEST_P(AuthorizationSizeTest, PadsEachPartToFour) {
  xConnClientPrefix prefix{'l', 11, 0, GetParam().nameBytes, GetParam().dataBytes};
  EXPECT_EQ(authorizationSize(prefix), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Lengths, AuthorizationSizeTest,
                         ::testing::Values(AuthCase{0, 0, 0}, AuthCase{18, 16, 36},
                                           AuthCase{1, 0, 4}, AuthCase{0, 5, 8},
                                           AuthCase{65535, 65535, 131072}),
                         [](const ::testing::TestParamInfo<AuthCase>& info) {
                           return "Name" + std::to_string(info.param.nameBytes) + "Data" +
                                  std::to_string(info.param.dataBytes);
                         });
