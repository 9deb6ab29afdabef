// An orderly stop on SIGINT and SIGTERM, and no death by SIGPIPE.
#pragma once

// Makes SIGINT and SIGTERM ask the serving loop to stop, and a write to a
// peer or log reader that has gone away fail instead of killing the process.
void installSignalHandlers();

bool stopRequested();
