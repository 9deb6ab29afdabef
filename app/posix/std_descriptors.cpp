#include "app/std_descriptors.h"

#include <fcntl.h>

#include <cerrno>

void openMissingStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open() takes the lowest free number, which is this one: those below
    // it are open by now.
    open("/dev/null", O_RDWR);
  }
}
