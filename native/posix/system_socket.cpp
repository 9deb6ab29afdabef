#include "native/socket_platform.h"

#include <netinet/tcp.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "native/system_socket.h"

namespace {

// The kernel caps a listen queue at net.core.somaxconn, which an operator
// raises for a flood: asking for the most follows it, where glibc's
// SOMAXCONN would stop at 4096 whatever the system allows.
constexpr int kDeepestListenQueue = INT_MAX;

}  // namespace

void tuneListening(NativeSocket fd) {
  listen(fd, kDeepestListenQueue);
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
}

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

// SDL_net's own allocation at the accept fails with ENOMEM too.
AcceptFailure lastAcceptFailure() {
  const int error = errno;
  const bool wantsResources =
      error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
  return {error == EAGAIN || error == EWOULDBLOCK, wantsResources, std::strerror(error)};
}
