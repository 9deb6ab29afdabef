// The clients that the server waits on, all at once, and the listener in
// the same wait. The room is a container: it keeps its clients in the
// order of their time, marks those that a wait found ready, and hands back
// those that must leave, for the server to end; it calls back into
// nothing.
//
// Each client may wait kClientWaitMs from its admission, or from the
// renewal of its time. The room holds at most its capacity.
//
// Clients are kept oldest first, so that a wake costs only what is ready
// and what expires: the longest waiter is the first, and the expired ones
// are the first few. A client leaves the watch as it leaves the room,
// before the server closes it, so that the watch never holds a socket that
// is gone.
#pragma once

#include <vector>

#include "app/client.h"
#include "native/ready_watch.h"
#include "sdl/tcp_socket.h"

// How long a client may take to send its prefix after its accept, and to
// close after its reply.
constexpr Uint32 kClientWaitMs = 5000;
// The most clients that wait at once, whatever the descriptor limit allows.
// What each connection held open costs the kernel is measured in
// docs/performance.md; the room's own record of it is 40 bytes at most.
constexpr int kMaxWaiters = 16384;

class WaitingRoom {
 public:
  // Where a client sits in the room, from its admission to its leaving.
  using SeatNumber = Uint32;

  // Holds at most `capacity` clients, and at most kMaxWaiters. Its record
  // grows as it fills, so that an idle server keeps its memory.
  explicit WaitingRoom(int capacity);
  WaitingRoom(const WaitingRoom&) = delete;
  WaitingRoom& operator=(const WaitingRoom&) = delete;

  bool isAllocated() const { return readiness.isOpen(); }
  bool watch(TcpSocket& listener) { return readiness.add(listener.raw(), kListenerToken); }
  bool isEmpty() const { return oldest == kNobody; }
  bool isFull() const { return waiting >= capacity; }

  // Seats `client`, which must find the room not full, as the newest, at
  // `since`. False, with the client not seated and SDL_GetError saying
  // why, when the watch cannot take it.
  bool admit(const Client& client, Uint32 since);
  // Seats `client` as admit does, but unwatched: no wait finds it ready,
  // and it only leaves at its time or for room.
  void admitUnwatched(const Client& client, Uint32 since);

  // Waits up to `timeoutMs` for the listener or a client to turn readable.
  // False, with SDL_GetError naming the call, when the wait failed.
  bool wait(Uint32 timeoutMs);
  // Whether the last wait that failed may succeed if tried again.
  bool waitFailedForNow() const { return readiness.failedForNow(); }
  // Whether the last wait found a client queued on the listener.
  bool isListenerReady() const { return listenerReady; }
  // Whether the last wait may have left clients readable that it did not
  // mark: what they sent may be there unread.
  bool mayHaveLeftReady() const { return readiness.mayHaveLeftReady(); }

  // The next seat that the last wait found readable, in the order the wait
  // reported them, whose client is still seated; false when none is left.
  // Each is handed over once.
  bool nextReady(SeatNumber& seat);
  Client& clientAt(SeatNumber seat) { return seats[seat].client; }
  // Makes the client at `seat` the newest, its time running from `now`.
  void renew(SeatNumber seat, Uint32 now);
  // Takes the client at `seat` out of the room.
  Client dismiss(SeatNumber seat);
  // Takes out the client whose time has run out at `now`, oldest first;
  // false when no time has run out.
  bool dismissExpired(Uint32 now, Client& dismissed);
  // Takes out the one that has waited longest; false when the room is
  // empty.
  bool dismissLongest(Client& dismissed);

 private:
  // Marks the end of a list.
  static constexpr SeatNumber kNobody = 0xFFFFFFFFu;
  // The listener's token in the watch; each seat's is its number and one.
  static constexpr Uint32 kListenerToken = 0;

  // One client and its neighbours in time; a free seat's `newer` is the
  // next free one. `ready` marks one that the last wait found readable and
  // that has not been handed over or left since: a client that leaves
  // takes its mark with it, so that its seat, freed or taken by a
  // newcomer, is never handed over for it.
  struct Seat {
    Client client;
    Uint32 since;  // monotonicMs() at its admission or its renewal
    SeatNumber older;
    SeatNumber newer;
    bool ready;
  };
  static_assert(sizeof(Seat) <= 40, "a seat costs what the docs say");

  static Uint32 tokenOf(SeatNumber seat) { return seat + 1; }
  // Puts `client` in the empty `seat`, the newest.
  void fillSeat(SeatNumber seat, const Client& client, Uint32 since);
  // A free seat, or a new one while the room has not grown to its size.
  SeatNumber emptySeat();
  void freeSeat(SeatNumber seat);
  void linkNewest(SeatNumber seat);
  void unlink(SeatNumber seat);

  const std::size_t capacity;
  ReadyWatch readiness;
  bool listenerReady = false;
  // How far nextReady has gone through the last wait's tokens.
  std::size_t readyHandedOver = 0;
  std::vector<Seat> seats;
  std::size_t waiting = 0;
  SeatNumber oldest = kNobody;
  SeatNumber newest = kNobody;
  SeatNumber firstFree = kNobody;
};
