// The server's clock for every wait and deadline: one that counts from an
// arbitrary start and never jumps when the system's time is set, unlike
// SDL 1.2's ticks, which follow the time of day.
#pragma once

#include "SDL_types.h"

// Milliseconds on the monotonic clock. The count wraps after 49 days, so
// only differences of two readings mean anything, taken as unsigned.
Uint32 monotonicMs();
