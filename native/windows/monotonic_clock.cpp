/*
 * Milliseconds since Windows started, cut to 32 bits: wraps after 49.7 days.
 */
#include "native/monotonic_clock.h"

#include <windows.h>

Uint32 monotonicMs() { return static_cast<Uint32>(GetTickCount64()); }
