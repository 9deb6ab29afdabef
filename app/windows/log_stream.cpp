#include "app/log_stream.h"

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
