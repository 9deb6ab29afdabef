#include "app/log.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "SDL_error.h"
#include "app/log_stream.h"

namespace {

// Room for a client's record, which is made whole before it is queued.
constexpr int kRecordSize = 512;
static_assert(static_cast<std::size_t>(kRecordSize) <= kLogQueueSize,
              "a client's record fits the queue");
// Room for a line with SDL's error text, which SDL holds to 1 KiB.
constexpr int kSdlFailureLineSize = 1100;
static_assert(static_cast<std::size_t>(kSdlFailureLineSize) <= kLogQueueSize,
              "a failure's line fits the queue");
// Standard error's buffer, for the lines that go through the C library.
char logBuffer[kRecordSize];

char queue[kLogQueueSize];
std::size_t queued = 0;

// The record is put together by hand rather than by snprintf: a flood
// makes one for every client, and formatting was the most of the log's
// own time.
template <std::size_t N>
char* appendLiteral(char* end, const char (&text)[N]) {
  std::memcpy(end, text, N - 1);
  return end + N - 1;
}

char* appendText(char* end, const char* text) {
  const std::size_t size = std::strlen(text);
  std::memcpy(end, text, size);
  return end + size;
}

// A field's value in decimal, then its line's end.
char* appendField(char* end, Uint16 value) {
  char digits[5];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value = static_cast<Uint16>(value / 10);
  } while (value != 0);
  while (count > 0) *end++ = digits[--count];
  *end++ = '\n';
  return end;
}

// Queues a line that snprintf made in `line`, of kSdlFailureLineSize
// bytes, as much of it as it holds.
void queueMadeLine(const char* line, int size) {
  if (size <= 0) return;
  queueLine(line, std::min(static_cast<std::size_t>(size), std::size_t{kSdlFailureLineSize} - 1));
}

}  // namespace

// Every record fits the queue, so that none is ever split between writes.
void queueLine(const char* record, std::size_t size) {
  if (queued + size > kLogQueueSize) flushLog();
  std::memcpy(queue + queued, record, size);
  queued += size;
}

void bufferLog() { std::setvbuf(stderr, logBuffer, _IOFBF, sizeof logBuffer); }

void logLine(const char* line) {
  flushLog();
  writeLogRecord(line, std::strlen(line));
}

void flushLog() {
  if (queued == 0) return;
  writeLogRecord(queue, queued);
  queued = 0;
}

void formatByteOrder(Uint8 byteOrder, char (&text)[kByteOrderTextSize]) {
  if (byteOrder >= 0x20 && byteOrder <= 0x7E) {
    text[0] = static_cast<char>(byteOrder);
    text[1] = '\0';
  } else {
    std::snprintf(text, sizeof text, "\\x%02x", static_cast<unsigned>(byteOrder));
  }
}

void queueSdlFailure(const char* format) {
  char line[kSdlFailureLineSize];
  queueMadeLine(line, std::snprintf(line, sizeof line, format, SDL_GetError()));
}

void RepeatedFailure::report(Uint32 now, const char* error) {
  // Ticks wrap after 49 days: the time passed, not the tick, is compared.
  if (shownAny && now - shownAt < kLineEveryMs) {
    ++notShown;
    return;
  }
  char line[kSdlFailureLineSize];
  queueMadeLine(line, notShown == 0
                          ? std::snprintf(line, sizeof line, "%s%s\n", what, error)
                          : std::snprintf(line, sizeof line, "%s%s (%lu more not shown)\n", what,
                                          error, notShown));
  shownAny = true;
  shownAt = now;
  notShown = 0;
}

void queueClientPrefix(const xConnClientPrefix& prefix) {
  char byteOrder[kByteOrderTextSize];
  formatByteOrder(prefix.byteOrder, byteOrder);
  char record[kRecordSize];
  char* end = appendLiteral(record, "Got connection!\n\tbyteOrder: ");
  end = appendText(end, byteOrder);
  end = appendField(appendLiteral(end, "\n\tmajorVersion: "), prefix.majorVersion);
  end = appendField(appendLiteral(end, "\tminorVersion: "), prefix.minorVersion);
  end = appendField(appendLiteral(end, "\tnbytesAuthProto: "), prefix.nbytesAuthProto);
  end = appendField(appendLiteral(end, "\tnbytesAuthString: "), prefix.nbytesAuthString);
  queueLine(record, static_cast<std::size_t>(end - record));
}
