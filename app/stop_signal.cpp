#include "app/stop_signal.h"

#include <csignal>

namespace {

volatile std::sig_atomic_t stopFlag = 0;

extern "C" void requestStop(int) { stopFlag = 1; }

}  // namespace

#ifdef _WIN32

void installSignalHandlers() {
  std::signal(SIGINT, requestStop);
  std::signal(SIGTERM, requestStop);
}

#else

namespace {

// Without SA_RESTART, so that the signal also ends a write to the log that
// waits on a reader.
void catchStop(int signalNumber) {
  struct sigaction action = {};
  action.sa_handler = requestStop;
  sigemptyset(&action.sa_mask);
  sigaction(signalNumber, &action, nullptr);
}

}  // namespace

void installSignalHandlers() {
  catchStop(SIGINT);
  catchStop(SIGTERM);
  std::signal(SIGPIPE, SIG_IGN);
}

#endif

bool stopRequested() { return stopFlag != 0; }
