// Lifetime guards for SDL's core and for SDL_net.
#pragma once

#include "SDL.h"

// Holds one initialisation of SDL's core for as long as it lives.
class SDLSystem {
 public:
  explicit SDLSystem(Uint32 flags);
  ~SDLSystem();
  SDLSystem(const SDLSystem&) = delete;
  SDLSystem& operator=(const SDLSystem&) = delete;

  void quit();
  bool isInitialized() const { return initialized; }

 private:
  // Brings the core up, or says on standard error why it did not.
  void init(Uint32 flags);

  bool initialized;
};

// Holds SDL's core and, on top of it, one initialisation of SDL_net.
class SDLNetSystem : public SDLSystem {
 public:
  explicit SDLNetSystem(Uint32 flags);
  ~SDLNetSystem();

  bool isNetInitialized() const { return netInitialized; }

 private:
  // Brings SDL_net up, or says on standard error why it did not.
  void initNet();

  bool netInitialized;
};
