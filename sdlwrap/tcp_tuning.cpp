#include "sdlwrap/tcp_tuning.h"

#include <algorithm>

#include "native_poll.h"

#ifdef _WIN32

#include <winsock2.h>

// Winsock's names for what the code shared by both systems needs.
using NativeSocket = SOCKET;
using OptionLength = int;
constexpr int kShutSending = SD_SEND;

#else

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

using NativeSocket = int;
using OptionLength = socklen_t;
constexpr int kShutSending = SHUT_WR;

#endif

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

NativeSocket nativeOf(std::intptr_t socket) { return static_cast<NativeSocket>(socket); }

// What each system asks of the listener beyond SDL_net's own.
void tuneListening(NativeSocket socket);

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

#ifdef _WIN32

namespace {

// Winsock has no cork: each send leaves as it is made. SDL_net's listen
// queue is raised by the zip's patched SDL_net itself.
void tuneListening(NativeSocket) {}

}  // namespace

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

#else

namespace {

// The kernel caps a listen queue at net.core.somaxconn, which an operator
// raises for a flood: asking for the most follows it, where glibc's
// SOMAXCONN would stop at 4096 whatever the system allows.
constexpr int kDeepestListenQueue = INT_MAX;

void tuneListening(NativeSocket fd) {
  listen(fd, kDeepestListenQueue);
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
}

}  // namespace

// Each receive asks not to wait itself.
void SystemSocket::readWithoutWaiting() const {}

// The bytes land in a buffer of this function's own first, so that the C
// library checks the receive against its size (_FORTIFY_SOURCE), which it
// cannot know of the caller's.
int SystemSocket::receiveNow(void* data, int size) const {
  char arrived[kMostReceived];
  const std::size_t wanted = static_cast<std::size_t>(std::min(size, kMostReceived));
  const ssize_t got = recv(nativeOf(handle), arrived, wanted, MSG_DONTWAIT);
  if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? kNothingYet : -1;
  std::memcpy(data, arrived, static_cast<std::size_t>(got));
  return static_cast<int>(got);
}

#endif
