// An orderly stop on SIGINT and SIGTERM, and no death by SIGPIPE.
#pragma once

// The longest that any wait of the server goes on before it looks at the
// stop flag again: it bounds the time to stop.
constexpr int kStopCheckMs = 40;
// The time a stop is promised to take at the most, whatever the server is
// doing: its longest wait, and room for the tear-down after it, which
// takes a few milliseconds with a few clients waiting (each waiter adds
// its connection's teardown).
constexpr int kStopWithinMs = 50;
static_assert(kStopCheckMs + 10 <= kStopWithinMs, "a stop's wait and tear-down fit its bound");

// Makes SIGINT and SIGTERM ask the serving loop to stop, and a write to a
// peer or log reader that has gone away fail instead of killing the process.
void installSignalHandlers();

// The handler that installSignalHandlers installs: it asks for the stop.
extern "C" void requestStop(int signalNumber);

bool stopRequested();
