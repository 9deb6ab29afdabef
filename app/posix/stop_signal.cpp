#include "app/stop_signal.h"

#include <csignal>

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
