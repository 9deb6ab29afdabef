#include "app/stop_signal.h"

#include <csignal>

namespace {

volatile std::sig_atomic_t stopFlag = 0;

}  // namespace

extern "C" void requestStop(int) { stopFlag = 1; }

bool stopRequested() { return stopFlag != 0; }
