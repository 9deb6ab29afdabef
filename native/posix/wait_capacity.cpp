#include "native/wait_capacity.h"

#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "native/posix/cgroup_memory.h"

namespace {

// Descriptors kept free beside those open at the start and the wait's
// own: a newcomer's, accepted before the longest waiter makes room for it.
constexpr rlim_t kReservedDescriptors = 1;
// Those open at the start where /proc is not mounted to list them: the
// standard streams and the listener.
constexpr rlim_t kUnlistedDescriptors = 4;

rlim_t softDescriptorLimit() {
  rlimit limit{};
  return getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 0;
}

// The descriptors open now, inherited ones too, less the one that lists
// them. With none left to list them, there is no room either.
rlim_t openDescriptors(rlim_t limit) {
  DIR* listing = opendir("/proc/self/fd");
  if (listing == nullptr) return errno == EMFILE ? limit : kUnlistedDescriptors;
  rlim_t open = 0;
  while (const dirent* entry = readdir(listing)) {
    if (entry->d_name[0] != '.') ++open;
  }
  closedir(listing);
  return open > 0 ? open - 1 : 0;
}

}  // namespace

// A hard limit that the kernel cannot give (unlimited, say) leaves the soft
// one as it was.
void raiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

int waitableClients(int waitDescriptors) {
  const rlim_t limit = softDescriptorLimit();
  const rlim_t used =
      openDescriptors(limit) + static_cast<rlim_t>(waitDescriptors) + kReservedDescriptors;
  if (limit <= used) return 0;
  return static_cast<int>(std::min<rlim_t>(limit - used, INT_MAX));
}

std::int64_t memoryHeadroom() { return cgroupMemoryHeadroom(""); }
