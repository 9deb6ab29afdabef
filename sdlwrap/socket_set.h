// A two-socket SDL_net socket set, used to wait for sockets to turn readable.
#pragma once

#include "SDL_net.h"

// Allocated once and reused, so that waiting on a client allocates nothing.
class SocketSet {
 public:
  // Which of the sockets waited on turned readable.
  struct Readiness {
    bool socket;
    bool other;
  };

  SocketSet();
  ~SocketSet();
  SocketSet(const SocketSet&) = delete;
  SocketSet& operator=(const SocketSet&) = delete;

  bool isAllocated() const { return set != nullptr; }
  // True when `socket` has data (or an end of stream) to read within
  // `timeoutMs`; false on a time-out or an error.
  bool waitReadable(TCPsocket socket, Uint32 timeoutMs);
  // Waits up to `timeoutMs` until `socket` or `other` turns readable, and
  // says which did; neither on a time-out or an error.
  Readiness waitReadable(TCPsocket socket, TCPsocket other, Uint32 timeoutMs);

 private:
  SDLNet_SocketSet set;
};
