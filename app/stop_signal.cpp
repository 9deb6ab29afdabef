#include "app/stop_signal.h"

#include <csignal>

namespace {

volatile std::sig_atomic_t stopFlag = 0;

extern "C" void requestStop(int) { stopFlag = 1; }

}  // namespace

void installSignalHandlers() {
  std::signal(SIGINT, requestStop);
  std::signal(SIGTERM, requestStop);
#ifdef SIGPIPE
  std::signal(SIGPIPE, SIG_IGN);
#endif
}

bool stopRequested() { return stopFlag != 0; }
