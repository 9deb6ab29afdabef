#include "sdlwrap/listen_queue.h"

#ifdef _WIN32

void deepenListenQueue(Uint16) {}

#else

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace {

// Bounds the scan should the listener not be found.
constexpr long kMaxScannedDescriptors = 65536;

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

}  // namespace

void deepenListenQueue(Uint16 port) {
  const long openMax = sysconf(_SC_OPEN_MAX);
  const long scanned = openMax > 0 ? std::min(openMax, kMaxScannedDescriptors) : 1024;
  // The socket SDL_net just opened has one of the lowest free numbers, so
  // the scan ends within a few descriptors whatever the limit.
  for (int fd = 0; fd < scanned; ++fd) {
    if (isListeningOn(fd, port)) {
      listen(fd, SOMAXCONN);
      return;
    }
  }
}

#endif
