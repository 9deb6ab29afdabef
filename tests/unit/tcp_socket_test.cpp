#include "sdl/tcp_socket.h"

#include "tests/unit/fake_test.h"

using TcpSocketTest = FakeSdlTest;

TEST_F(TcpSocketTest, OpensOnTheResolvedAddressAndClosesOnce) {
  {
    TcpSocket socket("0.0.0.0", 6099);
    EXPECT_TRUE(socket.isOpen());
    socket.close();
    EXPECT_FALSE(socket.isOpen());
    // Must do nothing, as must the destructor after it: the log below holds a single close.
    socket.close();
  }
  EXPECT_EQ(fake::calls(), (Calls{"SDLNet_ResolveHost 0.0.0.0 6099", "SDLNet_TCP_Open 6099",
                                  "SDLNet_TCP_Close #1"}));
  EXPECT_EQ(takeStderr(), "");
}

TEST_F(TcpSocketTest, DestructionClosesAnOpenSocketWithoutWarning) {
  { TcpSocket socket("0.0.0.0", 6099); }
  EXPECT_EQ(fake::calls().back(), "SDLNet_TCP_Close #1");
  EXPECT_EQ(takeStderr(), "");
}

TEST_F(TcpSocketTest, FailedOpenLeavesNothingToClose) {
  fake::script().openSucceeds = false;
  {
    TcpSocket socket("0.0.0.0", 6099);
    EXPECT_FALSE(socket.isOpen());
  }
  EXPECT_EQ(fake::calls(), (Calls{"SDLNet_ResolveHost 0.0.0.0 6099", "SDLNet_TCP_Open 6099"}));
  EXPECT_EQ(takeStderr(), "");
}

// The new address is resolved while the old socket is still open; the old one is closed just
// before the new open.
TEST_F(TcpSocketTest, ReopenClosesTheOldSocketFirst) {
  TcpSocket socket("0.0.0.0", 6099);
  fake::calls().clear();
  EXPECT_TRUE(socket.open("0.0.0.0", 7000));
  EXPECT_EQ(fake::calls(), (Calls{"SDLNet_ResolveHost 0.0.0.0 7000", "SDLNet_TCP_Close #1",
                                  "SDLNet_TCP_Open 7000"}));
}

// The old socket is gone by the time the open fails, so the object ends up closed and does not
// fall back to port 6099.
TEST_F(TcpSocketTest, FailedReopenLeavesTheSocketClosed) {
  TcpSocket socket("0.0.0.0", 6099);
  fake::script().openSucceeds = false;
  EXPECT_FALSE(socket.open("0.0.0.0", 7000));
  EXPECT_FALSE(socket.isOpen());
  EXPECT_EQ(fake::calls().back(), "SDLNet_TCP_Open 7000");
  EXPECT_EQ(fake::calls().end()[-2], "SDLNet_TCP_Close #1");
}

TEST_F(TcpSocketTest, AcceptHandsOverWhatSdlNetReturns) {
  TcpSocket socket("0.0.0.0", 6099);
  // The script's acceptResult is null by default, which is how SDL_net reports that no client is
  // waiting.
  EXPECT_EQ(socket.accept(), nullptr);
  fake::script().acceptResult = fake::socket(9);
  EXPECT_EQ(socket.accept(), fake::socket(9));
  EXPECT_EQ(fake::calls().back(), "SDLNet_TCP_Accept #1");
}

// HandleOwner alone only warns when destroyed with a handle and makes no SDL call; an empty one
// stays silent, so the text appears once.
TEST_F(TcpSocketTest, BareHandleOwnerWarnsOnceAboutAHeldHandle) {
  { HandleOwner owner(fake::socket(3)); }
  { HandleOwner empty(nullptr); }
  EXPECT_EQ(takeStderr(), "Warning!  Value not NULL\n");
  EXPECT_TRUE(fake::calls().empty());
}
