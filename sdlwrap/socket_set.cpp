#include "sdlwrap/socket_set.h"

SocketSet::SocketSet(int capacity) : set(SDLNet_AllocSocketSet(capacity)) {}

SocketSet::~SocketSet() {
  if (set != nullptr) SDLNet_FreeSocketSet(set);
}

bool SocketSet::add(TCPsocket socket) { return SDLNet_TCP_AddSocket(set, socket) >= 0; }

void SocketSet::remove(TCPsocket socket) { SDLNet_TCP_DelSocket(set, socket); }

int SocketSet::check(Uint32 timeoutMs) { return SDLNet_CheckSockets(set, timeoutMs); }

// SDL_net's generic socket type makes each socket's mark public, the
// first field of its record; its checks set it and only its own receives
// and accepts clear it.
bool SocketSet::takeReady(TCPsocket socket) {
  const auto generic = reinterpret_cast<SDLNet_GenericSocket>(socket);
  const bool ready = generic->ready != 0;
  generic->ready = 0;
  return ready;
}
