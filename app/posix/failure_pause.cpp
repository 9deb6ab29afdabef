#include "app/failure_pause.h"

// A terminal stays open after the process ends: nothing to hold.
void pauseAfterFailedStart() {}
