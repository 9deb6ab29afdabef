/*
 * Tests SocketSet against the fake: a set is allocated once and freed once, or not freed at all if
 * the allocation failed. A wait adds the socket, checks the set and removes the socket again,
 * whatever the check returned.
 */
#include "sdlwrap/socket_set.h"

#include <string>
#include <vector>

#include "tests/unit/fake_test.h"

class SocketSetTest : public FakeSdlTest {};

TEST_F(SocketSetTest, AllocatesItsSlotsOnceAndFreesThem) {
  {
    SocketSet set(17);
    EXPECT_TRUE(set.isAllocated());
  }
  EXPECT_EQ(fake::calls(), (Calls{"SDLNet_AllocSocketSet 17", "SDLNet_FreeSocketSet"}));
}

TEST_F(SocketSetTest, FailedAllocationFreesNothing) {
  fake::script().allocSucceeds = false;
  {
    SocketSet set(1);
    EXPECT_FALSE(set.isAllocated());
  }
  EXPECT_EQ(fake::calls(), (Calls{"SDLNet_AllocSocketSet 1"}));
}

struct WaitCase {
  int checkResult;
  bool readable;
};

// Takes the parameter through WithParamInterface, because FakeSdlTest already brings in the gtest
// base class.
class SocketSetWaitTest : public FakeSdlTest, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(SocketSetWaitTest, WaitsOnTheOneSocketAndLeavesTheSetEmpty) {
  fake::script().checkResult = GetParam().checkResult;
  SocketSet set(1);
  // Drops the allocation's line, so that the log holds only the calls of the wait.
  fake::calls().clear();
  EXPECT_EQ(set.waitReadable(fake::socket(4), 5000), GetParam().readable);
  EXPECT_EQ(fake::calls(),
            (Calls{"SDLNet_AddSocket #4", "SDLNet_CheckSockets 5000", "SDLNet_DelSocket #4"}));
}

INSTANTIATE_TEST_SUITE_P(CheckResults, SocketSetWaitTest,
                         ::testing::Values(WaitCase{1, true}, WaitCase{0, false},
                                           WaitCase{-1, false}),
                         [](const ::testing::TestParamInfo<WaitCase>& info) {
                           // A test name cannot hold a minus sign, so results are shifted by one:
                           // -1 becomes Check0 and 1 becomes Check2.
                           return "Check" + std::to_string(info.param.checkResult + 1);
                         });
