// Deepening the listen queue of a server socket that SDL_net opened.
#pragma once

#include "SDL_types.h"

// SDL_net listens with a queue of 5, so a burst of clients has its
// handshakes dropped and retried seconds later. This raises the queue of the
// listening socket on `port` to the system maximum. SDL_net does not expose
// the descriptor, so on POSIX it is found among the process's descriptors as
// the one that accepts connections on that port. Elsewhere it does nothing.
void deepenListenQueue(Uint16 port);
