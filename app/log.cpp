#include "app/log.h"

#include <cstdio>
#include <cstring>

#include "app/log_stream.h"

namespace {

// Holds a whole client record, the longest thing written at once.
constexpr int kRecordSize = 512;
char logBuffer[kRecordSize];

// The records of one wake. A busy wake that fills it writes it and goes
// on, so a record is never split between two writes. It holds no more than
// a pipe takes in one write (PIPE_BUF on Linux) once a wait for room has
// found some, so that a write never blocks where a stop cannot end it.
constexpr std::size_t kQueueSize = 4096;
char queue[kQueueSize];
std::size_t queued = 0;

void queueRecord(const char* record, std::size_t size) {
  if (queued + size > kQueueSize) flushLog();
  std::memcpy(queue + queued, record, size);
  queued += size;
}

}  // namespace

void bufferLog() { std::setvbuf(stderr, logBuffer, _IOFBF, sizeof logBuffer); }

void logLine(const char* line) {
  flushLog();
  writeLogRecord(line, std::strlen(line));
}

void queueLogLine(const char* line) { queueRecord(line, std::strlen(line)); }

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
  queueRecord(record, static_cast<std::size_t>(size));
}
