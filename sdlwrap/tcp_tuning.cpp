#include "sdlwrap/tcp_tuning.h"

#ifdef _WIN32

#include <winsock2.h>

// Winsock's names for what the code shared by both systems needs.
using NativeSocket = SOCKET;
using OptionLength = int;
constexpr int kShutSending = SD_SEND;

#else

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

using NativeSocket = int;
using OptionLength = socklen_t;
constexpr int kShutSending = SHUT_WR;

#endif

namespace {

// SDL_net 1.2 has no call that gives a socket's own handle: a descriptor,
// or on Windows a Winsock SOCKET. Its socket record starts with the `ready`
// int that its generic-socket type makes public, followed by the handle;
// the layout is checked on the listener before it is relied on for any
// client.
struct SdlNetSocketRecord {
  int ready;
  NativeSocket channel;
};

// Whether records are known to hold their handle where expected, and so
// whether accepted sockets are corked, shut down and counted.
bool recordLayoutChecked = false;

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

bool endReplyNow(TCPsocket client) {
  return recordLayoutChecked && shutdown(recordSocket(client), kShutSending) == 0;
}

#ifdef _WIN32

// Winsock has no cork: each send leaves as it is made. SDL_net's listen
// queue is raised by the zip's patched SDL_net itself. What is left is to
// check the record's layout.
void deepenQueueAndCorkReplies(TCPsocket listener, Uint16 port) {
  recordLayoutChecked = isListeningOn(recordSocket(listener), port);
}

int unreadBytes(TCPsocket client) {
  u_long unread = 0;
  if (!recordLayoutChecked || ioctlsocket(recordSocket(client), FIONREAD, &unread) != 0) {
    return -1;
  }
  return static_cast<int>(unread);
}

#else

namespace {

// Bounds the scan should the listener not be found.
constexpr long kMaxScannedDescriptors = 65536;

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
  recordLayoutChecked = recordSocket(listener) == fd;
  const int on = 1;
  if (recordLayoutChecked) setsockopt(fd, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
}

int unreadBytes(TCPsocket client) {
  int unread = 0;
  if (!recordLayoutChecked || ioctl(recordSocket(client), FIONREAD, &unread) != 0) return -1;
  return unread;
}

int descriptorOf(TCPsocket socket) { return recordLayoutChecked ? recordSocket(socket) : -1; }

#endif
