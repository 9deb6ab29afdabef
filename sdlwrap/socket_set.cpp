#include "sdlwrap/socket_set.h"

SocketSet::SocketSet() : set(SDLNet_AllocSocketSet(1)) {}

SocketSet::~SocketSet() {
  if (set != nullptr) SDLNet_FreeSocketSet(set);
}

bool SocketSet::waitReadable(TCPsocket socket, Uint32 timeoutMs) {
  if (SDLNet_TCP_AddSocket(set, socket) < 0) return false;
  const int ready = SDLNet_CheckSockets(set, timeoutMs);
  SDLNet_TCP_DelSocket(set, socket);
  return ready > 0;
}
