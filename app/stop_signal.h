// An orderly stop on SIGINT and SIGTERM, and no death by SIGPIPE.
#pragma once

// The longest that any wait of the server goes on before it looks at the
// stop flag again: it bounds the time to stop.
constexpr int kStopCheckMs = 40;

// Makes SIGINT and SIGTERM ask the serving loop to stop, and a write to a
// peer or log reader that has gone away fail instead of killing the process.
void installSignalHandlers();

bool stopRequested();
