#include "app/log.h"

#include <cstdio>

namespace {

// Holds a whole client record, the longest thing written at once.
char logBuffer[512];

}  // namespace

void bufferLog() { std::setvbuf(stderr, logBuffer, _IOFBF, sizeof logBuffer); }

void logLine(const char* line) {
  std::fprintf(stderr, "%s", line);
  std::fflush(stderr);
}

void formatByteOrder(Uint8 byteOrder, char (&text)[kByteOrderTextSize]) {
  if (byteOrder >= 0x20 && byteOrder <= 0x7E) {
    text[0] = static_cast<char>(byteOrder);
    text[1] = '\0';
  } else {
    std::snprintf(text, sizeof text, "\\x%02x", static_cast<unsigned>(byteOrder));
  }
}

void logClientPrefix(const xConnClientPrefix& prefix) {
  char byteOrder[kByteOrderTextSize];
  formatByteOrder(prefix.byteOrder, byteOrder);
  std::fprintf(stderr, "Got connection!\n");
  std::fprintf(stderr, "\tbyteOrder: %s\n", byteOrder);
  std::fprintf(stderr, "\tmajorVersion: %u\n", static_cast<unsigned>(prefix.majorVersion));
  std::fprintf(stderr, "\tminorVersion: %u\n", static_cast<unsigned>(prefix.minorVersion));
  std::fprintf(stderr, "\tnbytesAuthProto: %u\n", static_cast<unsigned>(prefix.nbytesAuthProto));
  std::fprintf(stderr, "\tnbytesAuthString: %u\n", static_cast<unsigned>(prefix.nbytesAuthString));
  std::fflush(stderr);
}
