// The facts that the build reads from the source, for the manual page, the
// package's texts and the docs, must be those that the code compiles to.
#include <gtest/gtest.h>

#include "app/refusal_messages.h"
#include "app/stop_signal.h"
#include "app/waiting_room.h"

TEST(FactsTest, TheBuildCountsTheJibesThatTheTableHolds) {
  EXPECT_EQ(XREFUSE_JIBE_COUNT, countRefusalMessages())
      << "cmake/facts.cmake counts each line of app/refusal_messages.cpp that ends in \",\"";
}

TEST(FactsTest, TheBuildReadsTheClientWait) { EXPECT_EQ(XREFUSE_CLIENT_WAIT_MS, kClientWaitMs); }

TEST(FactsTest, TheBuildReadsTheStopCheck) { EXPECT_EQ(XREFUSE_STOP_CHECK_MS, kStopCheckMs); }

TEST(FactsTest, TheBuildReadsTheStopBound) { EXPECT_EQ(XREFUSE_STOP_WITHIN_MS, kStopWithinMs); }

TEST(FactsTest, TheBuildReadsTheRoomsCap) { EXPECT_EQ(XREFUSE_MAX_WAITERS, kMaxWaiters); }
