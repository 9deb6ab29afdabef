// The clients that the server waits on, all at once: those yet to send
// their prefix, and those refused whose connection could still hold bytes
// to come, which are read until they close. The listener is watched in the
// same wait.
//
// Each waiter may wait kClientWaitMs from its admission, or, once refused,
// from its reply. The room holds at most its capacity; when it is full, the
// one that has waited longest makes room for a newcomer.
//
// Waiters are kept in the order of their time, oldest first, so that a
// wake costs only what is ready and what expires: the longest waiter is
// the first, and the expired ones are the first few. A waiter leaves the
// watch before it is handed back to be closed, so that the watch never
// holds a socket that is gone.
#pragma once

#include <vector>

#include "SDL_net.h"
#include "app/x11_setup.h"
#include "sdlwrap/ready_watch.h"
#include "sdlwrap/tcp_socket.h"

// How long a client may take to send its prefix after its accept, and to
// close after its reply.
constexpr Uint32 kClientWaitMs = 5000;
// The most clients that wait at once, whatever the descriptor limit allows.
// What each connection held open costs the kernel is measured in
// docs/performance.md; the room's own record of it is 40 bytes.
constexpr int kMaxWaiters = 16384;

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
    // What has arrived of its prefix, at the Prefix stage: TCP keeps no
    // message boundaries, so the 12 bytes may come in pieces.
    Uint8 prefix[kClientPrefixSize];
    Uint8 prefixBytes;
  };

  // Holds at most `capacity` waiters, and at most kMaxWaiters. Its record
  // grows as it fills, so that an idle server keeps its memory.
  explicit WaitingRoom(int capacity);
  WaitingRoom(const WaitingRoom&) = delete;
  WaitingRoom& operator=(const WaitingRoom&) = delete;

  bool isAllocated() const { return readiness.isOpen(); }
  bool watch(TcpSocket& listener) { return readiness.add(listener.raw(), kListenerToken); }
  bool isEmpty() const { return oldest == kNobody; }
  bool isFull() const { return waiting >= capacity; }

  // Admits `waiter`, whose time is the latest of any. When the room is
  // full, the longest waiter leaves first and is handed to
  // `drop(const Waiter&)`. False, with the waiter not admitted and
  // SDL_GetError saying why, when the watch cannot take it.
  template <class Drop>
  bool admit(const Waiter& waiter, Drop drop) {
    Waiter longest;
    if (isFull() && takeLongest(longest)) drop(longest);
    return enter(waiter);
  }
  // Takes out the one that has waited longest; false when the room is
  // empty.
  bool takeLongest(Waiter& taken);

  // Waits up to `timeoutMs` for the listener or a waiter to turn readable.
  // False, with SDL_GetError naming the call, when the wait failed.
  bool wait(Uint32 timeoutMs);
  // Whether the last wait that failed may succeed if tried again.
  bool waitFailedForNow() const { return readiness.failedForNow(); }
  // Whether the last wait found a client queued on the listener.
  bool isListenerReady() const { return listenerReady; }
  // Whether the last wait handed over as many as one wait can, and so may
  // have left sockets readable that it did not name.
  bool mayHaveLeftReady() const {
    return readiness.ready().size() >= static_cast<std::size_t>(ReadyWatch::kMostReadyPerWait);
  }

  // Hands each waiter that the last wait found readable, and that is still
  // in the room, to `serve(Waiter&)`, in the order the wait reported them.
  // Those it returns false for leave the room and are handed to
  // `release(const Waiter&)`; one whose time it renews becomes the newest.
  template <class Serve, class Release>
  void serveReady(Serve serve, Release release) {
    for (const Uint32 slot : readiness.ready()) {
      if (slot == kListenerToken || !slots[slot].ready) continue;
      slots[slot].ready = false;
      Waiter& waiter = slots[slot].waiter;
      const Uint32 since = waiter.since;
      if (!serve(waiter)) {
        leave(slot, release);
      } else if (waiter.since != since) {
        unlink(slot);
        linkNewest(slot);
      }
    }
  }
  // Takes out each waiter whose time has run out at `now`, and hands it
  // to `drop(const Waiter&)`.
  template <class Drop>
  void dropExpired(Uint32 now, Drop drop) {
    // Ticks wrap after 49 days: the time waited, not the tick, is compared.
    while (oldest != kNobody && now - slots[oldest].waiter.since >= kClientWaitMs) {
      leave(oldest, drop);
    }
  }
  // Takes out every waiter, handing each to `drop(const Waiter&)`.
  template <class Drop>
  void dropAll(Drop drop) {
    while (oldest != kNobody) leave(oldest, drop);
  }

 private:
  // Marks the end of a list.
  static constexpr Uint32 kNobody = 0xFFFFFFFFu;
  // The listener's token in the watch; each waiter's is its slot.
  static constexpr Uint32 kListenerToken = 0xFFFFFFFEu;

  // One waiter and its neighbours in time; a free slot's `newer` is the
  // next free one. `ready` marks one that the last wait found readable and
  // that has not been served or left since: a waiter that leaves takes its
  // mark with it, so that its slot, freed or taken by a newcomer, is never
  // served for it.
  struct Slot {
    Waiter waiter;
    Uint32 older;
    Uint32 newer;
    bool ready;
  };

  template <class Release>
  void leave(Uint32 slot, Release release) {
    const Waiter waiter = slots[slot].waiter;
    readiness.remove(waiter.socket);
    slots[slot].ready = false;
    unlink(slot);
    freeSlot(slot);
    release(waiter);
  }
  // Puts `waiter` in a slot of its own and in the watch; false when the
  // watch cannot take it.
  bool enter(const Waiter& waiter);
  // A free slot, or a new one while the room has not grown to its size.
  Uint32 takeSlot();
  void freeSlot(Uint32 slot);
  void linkNewest(Uint32 slot);
  void unlink(Uint32 slot);

  const std::size_t capacity;
  ReadyWatch readiness;
  bool listenerReady = false;
  std::vector<Slot> slots;
  std::size_t waiting = 0;
  Uint32 oldest = kNobody;
  Uint32 newest = kNobody;
  Uint32 firstFree = kNobody;
};
