// The log on standard error. Each record is made whole first and then
// written at once, so that it reaches the reader in one write.
#pragma once

#include "app/x11_setup.h"

// Room for the byte-order byte as text: itself, or an escape such as "\x1b".
constexpr int kByteOrderTextSize = 5;

// Gives standard error a buffer, so that the lines written through the C
// library also go out whole; call before anything is written to it.
void bufferLog();

// Writes one line as a record.
void logLine(const char* line);

// "Got connection!" and the five field lines, written as one record.
void logClientPrefix(const xConnClientPrefix& prefix);

// The byte-order byte as it goes into the log: a printable ASCII byte as it
// is, any other as a \x escape, so that no peer can put control bytes,
// binary data or a line break into the log.
void formatByteOrder(Uint8 byteOrder, char (&text)[kByteOrderTextSize]);
