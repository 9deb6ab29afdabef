// A poll entry of the system's own poll (poll(2) or WSAPoll), for the poll
// wait and the one-socket readiness check.
#pragma once

#include <cstdint>

#include "poll_calls.h"

// An entry that asks whether `socket` has something to read.
inline PollEntry readableEntry(std::intptr_t socket) {
  PollEntry entry{};
  entry.fd = static_cast<decltype(entry.fd)>(socket);
  entry.events = kPollReadable;
  return entry;
}
