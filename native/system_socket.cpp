#include "native/system_socket.h"

#include "native/poll_entry.h"
#include "native/socket_platform.h"

namespace {

// SDL_net 1.2's socket record starts with the `ready` int that its
// generic-socket type makes public, followed by the system's socket.
struct SdlNetSocketRecord {
  int ready;
  NativeSocket channel;
};

NativeSocket recordSocket(TCPsocket socket) {
  return reinterpret_cast<const SdlNetSocketRecord*>(socket)->channel;
}

bool isListeningOn(NativeSocket socket, Uint16 port) {
  int accepting = 0;  // Winsock's BOOL is an int too
  OptionLength optionSize = sizeof accepting;
  if (getsockopt(socket, SOL_SOCKET, SO_ACCEPTCONN, reinterpret_cast<char*>(&accepting),
                 &optionSize) != 0 ||
      !accepting) {
    return false;
  }
  sockaddr_in bound{};
  OptionLength boundSize = sizeof bound;
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&bound), &boundSize) != 0) return false;
  return bound.sin_family == AF_INET && ntohs(bound.sin_port) == port;
}

}  // namespace

// The record is read where SDL_net 1.2 keeps the socket, and what it holds
// must be the socket listening on the port: a record laid out otherwise
// gives a number that is no such socket.
bool tuneListener(TCPsocket listener, Uint16 port) {
  const NativeSocket socket = recordSocket(listener);
  if (!isListeningOn(socket, port)) return false;
  tuneListening(socket);
  return true;
}

SystemSocket::SystemSocket(TCPsocket socket)
    : handle(static_cast<std::intptr_t>(recordSocket(socket))) {}

bool SystemSocket::readableNow() const {
  PollEntry entry = readableEntry(handle);
  return pollEntries(&entry, 1, 0) > 0;
}

bool SystemSocket::endSending() const { return shutdown(nativeOf(handle), kShutSending) == 0; }
