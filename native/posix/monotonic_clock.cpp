/*
 * Folds seconds and nanoseconds into 64-bit milliseconds, then keeps the low 32 bits.
 */
#include "native/monotonic_clock.h"

#include <time.h>

Uint32 monotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const Uint64 ms =
      static_cast<Uint64>(now.tv_sec) * 1000u + static_cast<Uint64>(now.tv_nsec) / 1000000u;
  return static_cast<Uint32>(ms);
}
