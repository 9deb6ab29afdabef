#include "native/socket_platform.h"

#include <algorithm>
#include <cstdio>

#include "native/system_socket.h"

// Winsock has no cork: each send leaves as it is made. SDL_net's listen
// queue is raised by the zip's patched SDL_net itself.
void tuneListening(NativeSocket) {}

// Winsock has no flag that makes one receive return at once: SDL_net's
// accept leaves the socket blocking, so it is made non-blocking here.
void SystemSocket::readWithoutWaiting() const {
  u_long on = 1;
  ioctlsocket(nativeOf(handle), FIONBIO, &on);
}

int SystemSocket::receiveNow(void* data, int size) const {
  const int got =
      recv(nativeOf(handle), static_cast<char*>(data), std::min(size, kMostReceived), 0);
  if (got >= 0) return got;
  return WSAGetLastError() == WSAEWOULDBLOCK ? kNothingYet : -1;
}

AcceptFailure lastAcceptFailure() {
  const int error = WSAGetLastError();
  static char text[32];
  std::snprintf(text, sizeof text, "Winsock error %d", error);
  return {error == WSAEWOULDBLOCK, error == WSAEMFILE || error == WSAENOBUFS, text};
}
