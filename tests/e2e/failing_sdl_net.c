/* Preloaded into the server under test: makes the call that XREFUSE_FAIL
 * names fail as it reports a failure: SDL_net's init (init), with an error
 * text for SDL_GetError; the wait's epoll instance (wait), with EMFILE;
 * every wait of the serving loop (every-wait), with EBADF; the watch of
 * every client (client-watch), with ENOSPC, as when epoll's watches run
 * out: the first descriptor watched is the listener's, which is left
 * alone; the serving loop's first wait, epoll's or poll's, with ENOMEM
 * (one-wait-enomem), or every one of them (every-wait-enomem); three in
 * ten writes to standard error, with EAGAIN (log-eagain); or the
 * listener's SO_ACCEPTCONN, which then says it does not listen, as where
 * SDL_net's record holds no such socket (listener-record). Any other call
 * goes on to the library itself. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <poll.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

void SDL_SetError(const char* fmt, ...);

static int chosen(const char* call) {
  const char* named = getenv("XREFUSE_FAIL");
  return named != NULL && strcmp(named, call) == 0;
}

int SDLNet_Init(void) {
  if (chosen("init")) {
    SDL_SetError("init failed by the test");
    return -1;
  }
  int (*real)(void) = (int (*)(void))dlsym(RTLD_NEXT, "SDLNet_Init");
  return real();
}

int epoll_create1(int flags) {
  if (chosen("wait")) {
    errno = EMFILE;
    return -1;
  }
  int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, "epoll_create1");
  return real(flags);
}

/* True once, for the first call that asks. */
static int first(void) {
  static int asked;
  return asked++ == 0;
}

int epoll_wait(int epfd, struct epoll_event* events, int maxevents, int timeout) {
  if (chosen("every-wait")) {
    errno = EBADF;
    return -1;
  }
  if ((chosen("one-wait-enomem") && first()) || chosen("every-wait-enomem")) {
    errno = ENOMEM;
    return -1;
  }
  int (*real)(int, struct epoll_event*, int, int) =
      (int (*)(int, struct epoll_event*, int, int))dlsym(RTLD_NEXT, "epoll_wait");
  return real(epfd, events, maxevents, timeout);
}

int epoll_ctl(int epfd, int op, int fd, struct epoll_event* event) {
  static int watched;
  if (chosen("client-watch") && op == EPOLL_CTL_ADD && watched++ > 0) {
    errno = ENOSPC;
    return -1;
  }
  int (*real)(int, int, int, struct epoll_event*) =
      (int (*)(int, int, int, struct epoll_event*))dlsym(RTLD_NEXT, "epoll_ctl");
  return real(epfd, op, fd, event);
}

/* The serving loop's poll waits with a timeout, its listener first; the
 * log's poll is on standard error. */
int poll(struct pollfd* fds, nfds_t nfds, int timeout) {
  const int every = chosen("every-wait-enomem");
  if ((every || chosen("one-wait-enomem")) && nfds > 0 && timeout > 0 &&
      fds[0].fd != STDERR_FILENO && (every || first())) {
    errno = ENOMEM;
    return -1;
  }
  int (*real)(struct pollfd*, nfds_t, int) =
      (int (*)(struct pollfd*, nfds_t, int))dlsym(RTLD_NEXT, "poll");
  return real(fds, nfds, timeout);
}

int getsockopt(int fd, int level, int name, void* value, socklen_t* size) {
  int (*real)(int, int, int, void*, socklen_t*) =
      (int (*)(int, int, int, void*, socklen_t*))dlsym(RTLD_NEXT, "getsockopt");
  const int result = real(fd, level, name, value, size);
  if (chosen("listener-record") && result == 0 && level == SOL_SOCKET && name == SO_ACCEPTCONN)
    *(int*)value = 0;
  return result;
}

ssize_t write(int fd, const void* data, size_t size) {
  static unsigned writes;
  if (chosen("log-eagain") && fd == STDERR_FILENO && writes++ % 10 % 3 == 1) {
    errno = EAGAIN;
    return -1;
  }
  ssize_t (*real)(int, const void*, size_t) =
      (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
  return real(fd, data, size);
}
