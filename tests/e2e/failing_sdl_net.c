/* Preloaded into the server under test: makes the SDL_net call that
 * XREFUSE_FAIL names (init or socket-set) fail as SDL_net reports a
 * failure, with an error text for SDL_GetError; any other call goes on to
 * SDL_net itself. */
#define _GNU_SOURCE
#include <dlfcn.h>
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

void* SDLNet_AllocSocketSet(int maxsockets) {
  if (failing("socket-set")) return NULL;
  void* (*real)(int) = (void* (*)(int))dlsym(RTLD_NEXT, "SDLNet_AllocSocketSet");
  return real(maxsockets);
}
