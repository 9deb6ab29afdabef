// An SDL_net socket set: the sockets that one wait watches at once.
#pragma once

#include "SDL_net.h"

// Allocated once for a fixed number of sockets and reused, so that waiting
// allocates nothing.
class SocketSet {
 public:
  explicit SocketSet(int capacity);
  ~SocketSet();
  SocketSet(const SocketSet&) = delete;
  SocketSet& operator=(const SocketSet&) = delete;

  bool isAllocated() const { return set != nullptr; }
  // False when the set is full.
  bool add(TCPsocket socket);
  void remove(TCPsocket socket);
  // Waits up to `timeoutMs` for a member to turn readable, and marks those
  // that did (isReady): how many did, 0 on a time-out, -1 on an error.
  int check(Uint32 timeoutMs);
  // Whether a check found `socket` readable since the mark was last taken,
  // or SDL_net last received or accepted on it; the mark is cleared, so
  // that a socket read without SDL_net is not found ready again until a
  // check finds it so.
  static bool takeReady(TCPsocket socket);

 private:
  SDLNet_SocketSet set;
};
