#include "sdlwrap/tcp_tuning.h"

#ifdef _WIN32

#include <winsock2.h>

namespace {

// SDL_net 1.2 has no call that gives a socket's handle. Its socket record
// starts with the `ready` int that its generic-socket type makes public,
// followed by the Winsock handle; the layout is checked on the listener
// before it is relied on for any client.
struct SdlNetSocketRecord {
  int ready;
  SOCKET channel;
};

bool recordLayoutChecked = false;

SOCKET recordSocket(TCPsocket socket) {
  return reinterpret_cast<const SdlNetSocketRecord*>(socket)->channel;
}

bool isListeningOn(SOCKET socket, Uint16 port) {
  BOOL accepting = FALSE;
  int optionSize = sizeof accepting;
  if (getsockopt(socket, SOL_SOCKET, SO_ACCEPTCONN, reinterpret_cast<char*>(&accepting),
                 &optionSize) != 0 ||
      !accepting) {
    return false;
  }
  sockaddr_in bound{};
  int boundSize = sizeof bound;
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&bound), &boundSize) != 0) return false;
  return bound.sin_family == AF_INET && ntohs(bound.sin_port) == port;
}

}  // namespace

// Winsock has no cork: each send leaves as it is made. SDL_net's listen
// queue is raised by the zip's patched SDL_net itself. What is left is to
// check the record's layout, for the two calls below.
void deepenQueueAndCorkReplies(TCPsocket listener, Uint16 port) {
  recordLayoutChecked = isListeningOn(recordSocket(listener), port);
}

bool endReplyNow(TCPsocket client) {
  return recordLayoutChecked && shutdown(recordSocket(client), SD_SEND) == 0;
}

int unreadBytes(TCPsocket client) {
  u_long unread = 0;
  if (!recordLayoutChecked || ioctlsocket(recordSocket(client), FIONREAD, &unread) != 0) {
    return -1;
  }
  return static_cast<int>(unread);
}

#else

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace {

// Bounds the scan should the listener not be found.
constexpr long kMaxScannedDescriptors = 65536;

// SDL_net 1.2 has no call that gives a socket's descriptor. Its socket
// record starts with the `ready` int that its generic-socket type makes
// public, followed by the descriptor; the layout is checked on the
// listener before it is relied on for any client.
struct SdlNetSocketRecord {
  int ready;
  int channel;
};

// Whether records are known to hold their descriptor where expected, and
// so whether accepted sockets are corked.
bool recordLayoutChecked = false;

int recordDescriptor(TCPsocket socket) {
  return reinterpret_cast<const SdlNetSocketRecord*>(socket)->channel;
}

bool isListeningOn(int fd, Uint16 port) {
  int accepting = 0;
  socklen_t optionSize = sizeof accepting;
  if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &optionSize) != 0 || !accepting) {
    return false;
  }
  sockaddr_in bound{};
  socklen_t boundSize = sizeof bound;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundSize) != 0) return false;
  return bound.sin_family == AF_INET && ntohs(bound.sin_port) == port;
}

// The descriptor that listens on `port`, or -1. The socket SDL_net just
// opened has one of the lowest free numbers, so the scan ends within a few
// descriptors whatever the limit.
int findListener(Uint16 port) {
  const long openMax = sysconf(_SC_OPEN_MAX);
  const long scanned = openMax > 0 ? std::min(openMax, kMaxScannedDescriptors) : 1024;
  for (int fd = 0; fd < scanned; ++fd) {
    if (isListeningOn(fd, port)) return fd;
  }
  return -1;
}

}  // namespace

void deepenQueueAndCorkReplies(TCPsocket listener, Uint16 port) {
  const int fd = findListener(port);
  if (fd < 0) return;
  listen(fd, SOMAXCONN);
  // Corked sockets must be uncorked before a close that would reset them,
  // which takes their descriptor: without it, nothing is corked.
  recordLayoutChecked = recordDescriptor(listener) == fd;
  const int on = 1;
  if (recordLayoutChecked) setsockopt(fd, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
}

bool endReplyNow(TCPsocket client) {
  return recordLayoutChecked && shutdown(recordDescriptor(client), SHUT_WR) == 0;
}

int unreadBytes(TCPsocket client) {
  int unread = 0;
  if (!recordLayoutChecked || ioctl(recordDescriptor(client), FIONREAD, &unread) != 0) return -1;
  return unread;
}

#endif
