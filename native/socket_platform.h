// What the code of each system gives system_socket.cpp, on the system's own
// socket.
#pragma once

#include <cstdint>

#include "socket_calls.h"

inline NativeSocket nativeOf(std::intptr_t socket) { return static_cast<NativeSocket>(socket); }

// What the system asks of the listener beyond SDL_net's own.
void tuneListening(NativeSocket socket);
