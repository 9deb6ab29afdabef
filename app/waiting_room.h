// The clients that the server waits on, all at once: those yet to send
// their prefix, and those refused whose connection could still hold bytes
// to come, which are read until they close. The listener is watched in the
// same wait.
//
// Each waiter may wait kClientWaitMs from its admission, or, once refused,
// from its reply. The room holds at most its capacity; when it is full, the
// one that has waited longest makes room for a newcomer.
//
// A waiter leaves the set before it is handed back to be closed, so that
// the set never holds a socket that is gone.
#pragma once

#include <vector>

#include "SDL_net.h"
#include "sdlwrap/socket_set.h"
#include "sdlwrap/tcp_socket.h"

// How long a client may take to send its prefix after its accept, and to
// close after its reply.
constexpr Uint32 kClientWaitMs = 5000;

class WaitingRoom {
 public:
  enum class Stage {
    Prefix,   // accepted, its prefix not yet here
    Closing,  // refused, its FIN sent; read until it closes
  };
  struct Waiter {
    TCPsocket socket;
    Stage stage;
    Uint32 since;  // monotonicMs() at its admission or its reply
  };

  explicit WaitingRoom(int capacity);
  WaitingRoom(const WaitingRoom&) = delete;
  WaitingRoom& operator=(const WaitingRoom&) = delete;

  bool isAllocated() const { return set.isAllocated(); }
  bool watch(TcpSocket& listener) { return listener.joinSet(set); }
  bool isEmpty() const { return waiters.empty(); }

  // Admits `socket` at `now`. When the room is full, the longest waiter
  // leaves first and is handed back in `dropped`; false when none did.
  bool admit(TCPsocket socket, Stage stage, Uint32 now, Waiter& dropped);
  // Takes out the one that has waited longest at `now`; false when the
  // room is empty.
  bool takeLongest(Uint32 now, Waiter& taken);

  // Waits up to `timeoutMs` for the listener or a waiter to turn readable.
  void wait(Uint32 timeoutMs) { set.check(timeoutMs); }

  // Hands each waiter that the last wait found readable to `serve(Waiter&)`,
  // in the order of admission. Those it returns false for leave the room
  // and are handed to `release(const Waiter&)`.
  template <class Serve, class Release>
  void serveReady(Serve serve, Release release) {
    keepIf([&](Waiter& waiter) { return !SocketSet::isReady(waiter.socket) || serve(waiter); },
           release);
  }
  // Takes out each waiter whose time has run out at `now`, and hands it
  // to `drop(const Waiter&)`.
  template <class Drop>
  void dropExpired(Uint32 now, Drop drop) {
    keepIf([now](const Waiter& waiter) { return now - waiter.since < kClientWaitMs; }, drop);
  }
  // Takes out every waiter, handing each to `drop(const Waiter&)`.
  template <class Drop>
  void dropAll(Drop drop) {
    keepIf([](const Waiter&) { return false; }, drop);
  }

 private:
  // Keeps the waiters that `keep(Waiter&)` returns true for, in order; each
  // other one leaves the set and then goes to `release(const Waiter&)`.
  template <class Keep, class Release>
  void keepIf(Keep keep, Release release) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < waiters.size(); ++i) {
      if (keep(waiters[i])) {
        waiters[kept++] = waiters[i];
      } else {
        set.remove(waiters[i].socket);
        release(waiters[i]);
      }
    }
    waiters.resize(kept);
  }

  const std::size_t capacity;
  // The listener's slot and one for each waiter.
  SocketSet set;
  std::vector<Waiter> waiters;
};
