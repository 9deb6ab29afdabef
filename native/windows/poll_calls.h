// Winsock's WSAPoll (Windows Vista and later), for the poll wait.
#pragma once

#include <winsock2.h>

#include <cstddef>
#include <cstdio>

using PollEntry = WSAPOLLFD;
constexpr short kPollReadable = POLLRDNORM;

inline int pollEntries(PollEntry* entries, std::size_t count, int timeoutMs) {
  return WSAPoll(entries, static_cast<ULONG>(count), timeoutMs);
}

// No signal ends a Winsock call.
inline bool pollInterrupted() { return false; }

// Whether the last poll failed for want of buffers, which passes.
inline bool pollFailedForNow() { return WSAGetLastError() == WSAENOBUFS; }

inline const char* pollError() {
  static char text[32];
  std::snprintf(text, sizeof text, "Winsock error %d", WSAGetLastError());
  return text;
}
