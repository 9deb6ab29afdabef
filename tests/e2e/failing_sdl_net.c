/* Preloaded into the server under test: makes the call that XREFUSE_FAIL
 * names fail as it reports a failure: SDL_net's init (init), with an error
 * text for SDL_GetError; the wait's epoll instance (wait), with EMFILE;
 * every wait of the serving loop (every-wait), with EBADF; or the watch of
 * every client (client-watch), with ENOSPC, as when epoll's watches run
 * out: the first descriptor watched is the listener's, which is left
 * alone. Any other call goes on to the library itself. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>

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

int epoll_wait(int epfd, struct epoll_event* events, int maxevents, int timeout) {
  if (chosen("every-wait")) {
    errno = EBADF;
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
