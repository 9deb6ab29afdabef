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
  const int size = std::snprintf(line, sizeof line, format, SDL_GetError());
  if (size > 0)
    queueLine(line, std::min<std::size_t>(static_cast<std::size_t>(size), sizeof line - 1));
}

void queueClientPrefix(const xConnClientPrefix& prefix) {
  char byteOrder[kByteOrderTextSize];
  formatByteOrder(prefix.byteOrder, byteOrder);
  char record[kRecordSize];
  const int size = std::snprintf(
      record, sizeof record,
      "Got connection!\n\tbyteOrder: %s\n\tmajorVersion: %u\n\tminorVersion: %u\n"
      "\tnbytesAuthProto: %u\n\tnbytesAuthString: %u\n",
      byteOrder, static_cast<unsigned>(prefix.majorVersion),
      static_cast<unsigned>(prefix.minorVersion), static_cast<unsigned>(prefix.nbytesAuthProto),
      static_cast<unsigned>(prefix.nbytesAuthString));
  queueLine(record, static_cast<std::size_t>(size));
}
