#include "sdlwrap/socket_set.h"

namespace {

constexpr int kSlots = 2;

}  // namespace

SocketSet::SocketSet() : set(SDLNet_AllocSocketSet(kSlots)) {}

SocketSet::~SocketSet() {
  if (set != nullptr) SDLNet_FreeSocketSet(set);
}

bool SocketSet::waitReadable(TCPsocket socket, Uint32 timeoutMs) {
  if (SDLNet_TCP_AddSocket(set, socket) < 0) return false;
  const int ready = SDLNet_CheckSockets(set, timeoutMs);
  SDLNet_TCP_DelSocket(set, socket);
  return ready > 0;
}

SocketSet::Readiness SocketSet::waitReadable(TCPsocket socket, TCPsocket other, Uint32 timeoutMs) {
  Readiness readiness{false, false};
  if (SDLNet_TCP_AddSocket(set, socket) < 0) return readiness;
  if (SDLNet_TCP_AddSocket(set, other) >= 0) {
    if (SDLNet_CheckSockets(set, timeoutMs) > 0) {
      readiness = {SDLNet_SocketReady(socket) != 0, SDLNet_SocketReady(other) != 0};
    }
    SDLNet_TCP_DelSocket(set, other);
  }
  SDLNet_TCP_DelSocket(set, socket);
  return readiness;
}
