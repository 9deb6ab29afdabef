// The log on standard error. It is buffered and flushed record by record, so
// that each record reaches the reader whole and in one write.
#pragma once

#include "app/x11_setup.h"

// Room for the byte-order byte as text: itself, or an escape such as "\x1b".
constexpr int kByteOrderTextSize = 5;

// Gives standard error a buffer; call before anything is written to it.
void bufferLog();

// Writes one line and flushes it.
void logLine(const char* line);

// "Got connection!" and the five field lines, flushed as one record.
void logClientPrefix(const xConnClientPrefix& prefix);

// The byte-order byte as it goes into the log: a printable ASCII byte as it
// is, any other as a \x escape, so that no peer can put control bytes,
// binary data or a line break into the log.
void formatByteOrder(Uint8 byteOrder, char (&text)[kByteOrderTextSize]);
