#include "app/log_stream.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "app/stop_signal.h"

namespace {

constexpr int kFullStreamPauseMs = 1;

}  // namespace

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
    // A non-blocking stream that poll found ready may still have no room
    // (another writer filled it meanwhile): the record waits for room, a
    // pause at a time, so that a stream that keeps saying so costs no core.
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (stopRequested()) return;
      poll(nullptr, 0, kFullStreamPauseMs);
      continue;
    }
    // The reader has gone (SIGPIPE is ignored), or the disk is full: what
    // is left of the record goes nowhere.
    if (written <= 0) return;
    record += written;
    size -= static_cast<std::size_t>(written);
  }
}
