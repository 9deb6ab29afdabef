// Keeping a console window open after a failed start, so that its reason
// can be read.
#pragma once

// Whether to wait for a key: only when this process is alone in its console
// (as when started from File Explorer, whose window closes when the process
// ends) and its standard input is a console that someone can press a key in.
bool holdsWindowOpen(unsigned long processesInConsole, bool inputIsConsole);

// On Windows, waits for a key when holdsWindowOpen says so, and returns at
// once on the end of input. Elsewhere it does nothing.
void pauseAfterFailedStart();
