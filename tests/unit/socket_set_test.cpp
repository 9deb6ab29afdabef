#include "sdlwrap/socket_set.h"

#include <string>
#include <vector>

#include "tests/unit/fake_test.h"

class SocketSetTest : public FakeSdlTest {};

TEST_F(SocketSetTest, AllocatesTwoSlotsOnceAndFreesThem) {
  {
    SocketSet set;
    EXPECT_TRUE(set.isAllocated());
  }
  EXPECT_EQ(fake::calls(), (Calls{"SDLNet_AllocSocketSet 2", "SDLNet_FreeSocketSet"}));
}

TEST_F(SocketSetTest, FailedAllocationFreesNothing) {
  fake::script().allocSucceeds = false;
  {
    SocketSet set;
    EXPECT_FALSE(set.isAllocated());
  }
  EXPECT_EQ(fake::calls(), (Calls{"SDLNet_AllocSocketSet 2"}));
}

struct WaitCase {
  int checkResult;
  bool readable;
};

class SocketSetWaitTest : public FakeSdlTest, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(SocketSetWaitTest, WaitsOnTheOneSocketAndLeavesTheSetEmpty) {
  fake::script().checkResult = GetParam().checkResult;
  SocketSet set;
  fake::calls().clear();
  EXPECT_EQ(set.waitReadable(fake::socket(4), 5000), GetParam().readable);
  EXPECT_EQ(fake::calls(),
            (Calls{"SDLNet_AddSocket #4", "SDLNet_CheckSockets 5000", "SDLNet_DelSocket #4"}));
}

INSTANTIATE_TEST_SUITE_P(CheckResults, SocketSetWaitTest,
                         ::testing::Values(WaitCase{1, true}, WaitCase{0, false},
                                           WaitCase{-1, false}),
                         [](const ::testing::TestParamInfo<WaitCase>& info) {
                           return "Check" + std::to_string(info.param.checkResult + 1);
                         });

struct PairCase {
  int checkResult;
  std::vector<int> ready;
  bool socket;
  bool other;
  const char* name;
};

class SocketSetPairTest : public FakeSdlTest, public ::testing::WithParamInterface<PairCase> {};

TEST_P(SocketSetPairTest, SaysWhichOfTwoTurnedReadable) {
  fake::script().checkResult = GetParam().checkResult;
  fake::script().readySockets = GetParam().ready;
  SocketSet set;
  fake::calls().clear();
  const SocketSet::Readiness readiness = set.waitReadable(fake::socket(4), fake::socket(1), 50);
  EXPECT_EQ(readiness.socket, GetParam().socket);
  EXPECT_EQ(readiness.other, GetParam().other);
  EXPECT_EQ(fake::calls(),
            (Calls{"SDLNet_AddSocket #4", "SDLNet_AddSocket #1", "SDLNet_CheckSockets 50",
                   "SDLNet_DelSocket #1", "SDLNet_DelSocket #4"}));
}

INSTANTIATE_TEST_SUITE_P(Outcomes, SocketSetPairTest,
                         ::testing::Values(PairCase{1, {4}, true, false, "Socket"},
                                           PairCase{1, {1}, false, true, "Other"},
                                           PairCase{2, {1, 4}, true, true, "Both"},
                                           PairCase{0, {}, false, false, "TimedOut"},
                                           PairCase{-1, {}, false, false, "Failed"}),
                         [](const ::testing::TestParamInfo<PairCase>& info) {
                           return info.param.name;
                         });
