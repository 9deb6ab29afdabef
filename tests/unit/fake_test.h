// A fixture that starts each test with a fresh fake and captures stderr.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unit/fake_sdl.h"

using Calls = std::vector<std::string>;

class FakeSdlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::reset();
    ::testing::internal::CaptureStderr();
  }
  void TearDown() override {
    if (!stderrTaken) ::testing::internal::GetCapturedStderr();
  }
  // Everything written to stderr since the test began; call once.
  std::string takeStderr() {
    stderrTaken = true;
    return ::testing::internal::GetCapturedStderr();
  }

 private:
  bool stderrTaken = false;
};
