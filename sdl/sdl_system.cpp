/*
 * Starts SDL's core, then SDL_net on top of it. A failed start is printed, not thrown: its flag
 * stays false, and teardown skips that library.
 */
#include "sdl/sdl_system.h"

#include <cstdio>

#include "SDL_net.h"

SDLSystem::SDLSystem(Uint32 flags) : initialized(false) { init(flags); }

SDLSystem::~SDLSystem() { quit(); }

void SDLSystem::init(Uint32 flags) {
  if (SDL_Init(flags) < 0) {
    std::fprintf(stderr, "Couldn't initialize SDL: %s\n", SDL_GetError());
    std::fflush(stderr);
    return;
  }
  initialized = true;
}

void SDLSystem::quit() {
  // After an explicit quit() the destructor calls this again; the flag stops a second SDL_Quit.
  if (!initialized) return;
  SDL_Quit();
  initialized = false;
}

SDLNetSystem::SDLNetSystem(Uint32 flags) : SDLSystem(flags), netInitialized(false) { initNet(); }

SDLNetSystem::~SDLNetSystem() {
  // The base destructor runs after this body, so SDL_net is shut down before that destructor's
  // quit().
  if (!netInitialized) return;
  SDLNet_Quit();
  netInitialized = false;
}

void SDLNetSystem::initNet() {
  // Without SDL's core there is nothing for SDL_net to stand on; SDLSystem
  // has already said why.
  if (!isInitialized()) return;
  if (SDLNet_Init() < 0) {
    std::fprintf(stderr, "Couldn't init SDL_Net: %s\n", SDL_GetError());
    std::fflush(stderr);
    return;
  }
  netInitialized = true;
}
