// What the code of each system gives tcp_tuning.cpp, on the system's own
// socket.
#pragma once

#include <cstdint>

#include "native_socket.h"

inline NativeSocket nativeOf(std::intptr_t socket) { return static_cast<NativeSocket>(socket); }

// What the system asks of the listener beyond SDL_net's own.
void tuneListening(NativeSocket socket);
