#include "sdl/sdl_system.h"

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

// A failed start of either library: its line, and only what came up
// released.
struct FailedStart {
  const char* name;
  int initResult;
  int netInitResult;
  bool coreUp;
  Calls calls;
  const char* line;
};

class SdlSystemFailureTest : public FakeSdlTest,
                             public ::testing::WithParamInterface<FailedStart> {};

TEST_P(SdlSystemFailureTest, ReleasesOnlyWhatCameUpAndSaysWhy) {
  const FailedStart& start = GetParam();
  fake::script().initResult = start.initResult;
  fake::script().netInitResult = start.netInitResult;
  {
    SDLNetSystem sdl(0);
    EXPECT_EQ(sdl.isInitialized(), start.coreUp);
    EXPECT_FALSE(sdl.isNetInitialized());
  }
  EXPECT_EQ(fake::calls(), start.calls);
  EXPECT_EQ(takeStderr(), start.line);
}

INSTANTIATE_TEST_SUITE_P(
    Starts, SdlSystemFailureTest,
    ::testing::Values(
        FailedStart{"Core", -1, 0, false, {"SDL_Init 0"}, "Couldn't initialize SDL: fake error\n"},
        FailedStart{"Net",
                    0,
                    -1,
                    true,
                    {"SDL_Init 0", "SDLNet_Init", "SDL_Quit"},
                    "Couldn't init SDL_Net: fake error\n"}),
    [](const ::testing::TestParamInfo<FailedStart>& info) { return info.param.name; });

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
