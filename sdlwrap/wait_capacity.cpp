#include "sdlwrap/wait_capacity.h"

#ifdef _WIN32

#include <winsock2.h>

// Winsock's sockets are not numbered from a limit, but its select takes at
// most FD_SETSIZE of them. The zip's SDL_net and this file are compiled
// with the same raised FD_SETSIZE (scripts/windows-flags.sh); one slot
// is the listener's.
int waitableClients() { return FD_SETSIZE - 1; }

#else

#include <sys/resource.h>
#include <sys/select.h>

namespace {

// Descriptors kept free of waiting clients: the standard streams, the
// listener, a newcomer accepted before the longest waiter makes room for
// it, and a few for the C library.
constexpr rlim_t kReservedDescriptors = 8;

}  // namespace

int waitableClients() {
  rlim_t usable = FD_SETSIZE;
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    if (limit.rlim_cur > FD_SETSIZE) {
      limit.rlim_cur = FD_SETSIZE;
      setrlimit(RLIMIT_NOFILE, &limit);
    }
    usable = limit.rlim_cur;
  }
  if (usable <= kReservedDescriptors) return 1;
  return static_cast<int>(usable - kReservedDescriptors);
}

#endif
