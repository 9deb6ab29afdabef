#include "sdlwrap/socket_set.h"

SocketSet::SocketSet(int capacity) : set(SDLNet_AllocSocketSet(capacity)) {}

SocketSet::~SocketSet() {
  if (set != nullptr) SDLNet_FreeSocketSet(set);
}

bool SocketSet::add(TCPsocket socket) { return SDLNet_TCP_AddSocket(set, socket) >= 0; }

void SocketSet::remove(TCPsocket socket) { SDLNet_TCP_DelSocket(set, socket); }

int SocketSet::check(Uint32 timeoutMs) { return SDLNet_CheckSockets(set, timeoutMs); }
