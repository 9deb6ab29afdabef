#include "app/log_stream.h"

#ifdef _WIN32

#include <windows.h>

// Each line ends in CR LF, as Windows programs write. The C runtime would
// do that too, but through its stream's buffer, in several writes for one
// wake; so the record is turned here and written at once, a queue of a
// wake's records in one write.
void writeLogRecord(const char* record, std::size_t size) {
  const HANDLE out = GetStdHandle(STD_ERROR_HANDLE);
  // A wake's queue with every line feed made CR LF: twice its size at most.
  char lines[2 * kLogWriteSize];
  while (size > 0) {
    DWORD length = 0;
    for (std::size_t taken = 0; taken < kLogWriteSize && size > 0; ++taken, ++record, --size) {
      if (*record == '\n') lines[length++] = '\r';
      lines[length++] = *record;
    }
    DWORD written = 0;
    if (!WriteFile(out, lines, length, &written, nullptr)) return;
  }
}

#else

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "app/stop_signal.h"

void writeLogRecord(const char* record, std::size_t size) {
  while (size > 0) {
    // Waiting for room in slices, rather than in a write that may block,
    // lets a stop that comes while nobody reads end the wait. Once a stop
    // is asked for, only what the stream has room for at once is written.
    pollfd out = {STDERR_FILENO, POLLOUT, 0};
    const int ready = poll(&out, 1, stopRequested() ? 0 : kStopCheckMs);
    if (ready < 0 && errno != EINTR) return;
    if (ready <= 0) {
      if (stopRequested()) return;
      continue;
    }
    const ssize_t written = write(STDERR_FILENO, record, size);
    if (written < 0 && errno == EINTR) continue;
    // The reader has gone (SIGPIPE is ignored): the record goes nowhere.
    if (written <= 0) return;
    record += written;
    size -= static_cast<std::size_t>(written);
  }
}

#endif
