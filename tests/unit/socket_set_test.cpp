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
