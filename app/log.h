// The log on standard error. Each record is made whole first and written
// in one piece, so that it reaches the reader whole. The serving loop
// queues the records of one wake and writes them together at its end.
#pragma once

#include <cstddef>

#include "app/log_stream.h"
#include "app/x11_setup.h"

// Room for the byte-order byte as text: itself, or an escape such as "\x1b".
constexpr int kByteOrderTextSize = 5;

// Gives standard error a buffer, so that the lines written through the C
// library also go out whole; call before anything is written to it.
void bufferLog();

// Writes one line as a record at once, after any that are queued.
void logLine(const char* line);

// The records of one wake are queued, and written together at its end. A
// busy wake that fills the queue writes it and goes on. It holds no more
// than one write to the stream takes.
constexpr std::size_t kLogQueueSize = kLogWriteSize;

// Queues a record of `size` bytes, at most kLogQueueSize.
void queueLine(const char* record, std::size_t size);

// Queues one constant line as a record, which must fit the queue.
template <std::size_t N>
void queueLogLine(const char (&line)[N]) {
  static_assert(N - 1 <= kLogQueueSize, "a record fits the queue");
  queueLine(line, N - 1);
}

// Queues one line made of `format` and SDL's error text, which goes in at
// the format's one "%s".
void queueSdlFailure(const char* format);

// A failure that may come thousands of times a second (accepts refused
// for want of descriptors, say): its line, made of `what` and the error's
// text, is queued at most once a second, with the count of those not shown
// since the last.
class RepeatedFailure {
 public:
  // The least time between two lines.
  static constexpr Uint32 kLineEveryMs = 1000;

  explicit RepeatedFailure(const char* what) : what(what) {}
  RepeatedFailure(const RepeatedFailure&) = delete;
  RepeatedFailure& operator=(const RepeatedFailure&) = delete;

  // One more failure at `now` (monotonicMs()), with the error's text.
  void report(Uint32 now, const char* error);

 private:
  const char* const what;
  bool shownAny = false;
  Uint32 shownAt = 0;
  unsigned long notShown = 0;
};

// Queues "Got connection!" and the five field lines as one record.
void queueClientPrefix(const xConnClientPrefix& prefix);

// Writes the queued records, in the order they were queued, in one write
// where the stream takes it.
void flushLog();

// The byte-order byte as it goes into the log: a printable ASCII byte as it
// is, any other as a \x escape, so that no peer can put control bytes,
// binary data or a line break into the log.
void formatByteOrder(Uint8 byteOrder, char (&text)[kByteOrderTextSize]);
