#include "app/failure_pause.h"

#include <windows.h>

#include <cstdio>

namespace {

// The number of processes attached to this console, counting this one; 0
// when there is no console.
unsigned long consoleProcessCount() {
  DWORD processes[2];
  return GetConsoleProcessList(processes, 2);
}

bool isConsole(HANDLE input) {
  DWORD mode;
  return input != nullptr && input != INVALID_HANDLE_VALUE && GetConsoleMode(input, &mode);
}

}  // namespace

void pauseAfterFailedStart() {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (!holdsWindowOpen(consoleProcessCount(), isConsole(input))) return;
  std::fprintf(stderr, "Press any key to close this window.\n");
  std::fflush(stderr);
  FlushConsoleInputBuffer(input);
  INPUT_RECORD record;
  DWORD got = 0;
  while (ReadConsoleInputW(input, &record, 1, &got) && got == 1) {
    if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) return;
  }
}
