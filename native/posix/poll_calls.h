// poll(2), for the poll wait on a Unix.
#pragma once

#include <poll.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

using PollEntry = pollfd;
constexpr short kPollReadable = POLLIN;

inline int pollEntries(PollEntry* entries, std::size_t count, int timeoutMs) {
  return poll(entries, static_cast<nfds_t>(count), timeoutMs);
}

// Whether the last poll ended by a signal rather than failing.
inline bool pollInterrupted() { return errno == EINTR; }

// Whether the last poll failed for want of memory, which passes.
inline bool pollFailedForNow() { return errno == ENOMEM; }

inline const char* pollError() { return std::strerror(errno); }
