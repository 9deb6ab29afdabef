#include "app/failure_pause.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct PauseCase {
  const char* name;
  unsigned long processesInConsole;
  bool inputIsConsole;
  bool holds;
};

class FailurePauseTest : public ::testing::TestWithParam<PauseCase> {};

TEST_P(FailurePauseTest, HoldsOnlyAWindowOfItsOwnWithAKeyboard) {
  EXPECT_EQ(holdsWindowOpen(GetParam().processesInConsole, GetParam().inputIsConsole),
            GetParam().holds);
}

// Alone in a console with console input: started from File Explorer.
// Sharing it: started from cmd or PowerShell. Input from a file, a pipe or
// nothing: a script or a test, which must never wait.
INSTANTIATE_TEST_SUITE_P(Starts, FailurePauseTest,
                         ::testing::Values(PauseCase{"DoubleClicked", 1, true, true},
                                           PauseCase{"FromAShell", 2, true, false},
                                           PauseCase{"FromAShellInAShell", 3, true, false},
                                           PauseCase{"AloneWithInputRedirected", 1, false, false},
                                           PauseCase{"ShellWithInputRedirected", 2, false, false},
                                           PauseCase{"NoConsole", 0, false, false}),
                         [](const ::testing::TestParamInfo<PauseCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
