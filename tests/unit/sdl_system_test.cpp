/*
 * Follows SDLNetSystem and SDLSystem through the fake's call log, to show that they release just
 * what they started, in reverse order. The inner blocks end the object's life before the log is
 * read, so that the destructor's calls are in it.
 */
#include "sdlwrap/sdl_system.h"

#include "tests/unit/fake_test.h"

using SdlSystemTest = FakeSdlTest;

TEST_F(SdlSystemTest, BringsBothUpAndTakesThemDownInReverseOrder) {
  {
    SDLNetSystem sdl(0);
    EXPECT_TRUE(sdl.isInitialized());
    EXPECT_TRUE(sdl.isNetInitialized());
  }
  EXPECT_EQ(fake::calls(), (Calls{"SDL_Init 0", "SDLNet_Init", "SDLNet_Quit", "SDL_Quit"}));
  EXPECT_EQ(takeStderr(), "");
}

TEST_F(SdlSystemTest, FailedCoreSkipsNetAndReleasesNothing) {
  fake::script().initResult = -1;
  {
    SDLNetSystem sdl(0);
    EXPECT_FALSE(sdl.isInitialized());
    EXPECT_FALSE(sdl.isNetInitialized());
  }
  EXPECT_EQ(fake::calls(), (Calls{"SDL_Init 0"}));
  EXPECT_EQ(takeStderr(), "Couldn't initialize SDL: fake error\n");
}

TEST_F(SdlSystemTest, FailedNetReleasesOnlyTheCore) {
  fake::script().netInitResult = -1;
  {
    SDLNetSystem sdl(0);
    // The core is up although the net part failed, so the destructor owes SDL_Quit but not
    // SDLNet_Quit.
    EXPECT_TRUE(sdl.isInitialized());
    EXPECT_FALSE(sdl.isNetInitialized());
  }
  EXPECT_EQ(fake::calls(), (Calls{"SDL_Init 0", "SDLNet_Init", "SDL_Quit"}));
  EXPECT_EQ(takeStderr(), "Couldn't init SDL_Net: fake error\n");
}

TEST_F(SdlSystemTest, QuitTwiceQuitsOnce) {
  {
    SDLSystem sdl(0);
    sdl.quit();
    EXPECT_FALSE(sdl.isInitialized());
    // Neither this second call nor the destructor may log another SDL_Quit.
    sdl.quit();
  }
  EXPECT_EQ(fake::calls(), (Calls{"SDL_Init 0", "SDL_Quit"}));
}
