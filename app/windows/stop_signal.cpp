#include "app/stop_signal.h"

#include <csignal>

// Windows has no SIGPIPE: a send to a peer that has gone fails as it is.
void installSignalHandlers() {
  std::signal(SIGINT, requestStop);
  std::signal(SIGTERM, requestStop);
}
