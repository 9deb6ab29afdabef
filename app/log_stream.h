// Where the log's records go: standard error, written so that a reader who
// stops reading pauses the server but never holds up a stop.
#pragma once

#include <cstddef>

// The most that one write to the stream holds: what a pipe takes in one
// write (PIPE_BUF on Linux), so that a write never blocks where a stop
// cannot end it.
constexpr std::size_t kLogWriteSize = 4096;

// Writes one whole record in one write where the stream takes it. While the
// stream has no room it waits, and the server with it; a stop request ends
// the wait, and what of the record the stream has no room for is dropped.
void writeLogRecord(const char* record, std::size_t size);
