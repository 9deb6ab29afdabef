/* Preloaded into the server under test: makes the start-up call that
 * XREFUSE_FAIL names fail as it reports a failure: SDL_net's init, with an
 * error text for SDL_GetError, or the wait's epoll instance (wait), with
 * EMFILE. Any other call goes on to the library itself. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

void SDL_SetError(const char* fmt, ...);

static int failing(const char* call) {
  const char* chosen = getenv("XREFUSE_FAIL");
  if (chosen == NULL || strcmp(chosen, call) != 0) return 0;
  SDL_SetError("%s failed by the test", call);
  return 1;
}

int SDLNet_Init(void) {
  if (failing("init")) return -1;
  int (*real)(void) = (int (*)(void))dlsym(RTLD_NEXT, "SDLNet_Init");
  return real();
}

int epoll_create1(int flags) {
  const char* chosen = getenv("XREFUSE_FAIL");
  if (chosen != NULL && strcmp(chosen, "wait") == 0) {
    errno = EMFILE;
    return -1;
  }
  int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, "epoll_create1");
  return real(flags);
}
