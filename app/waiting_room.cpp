#include "app/waiting_room.h"

#include <algorithm>

WaitingRoom::WaitingRoom(int capacity)
    : capacity(static_cast<std::size_t>(std::clamp(capacity, 1, kMaxWaiters))) {}

bool WaitingRoom::admit(const Client& client, Uint32 since) {
  const SeatNumber free = emptySeat();
  if (!readiness.add(client.socket, tokenOf(free))) {
    freeSeat(free);
    return false;
  }
  fillSeat(free, client, since);
  return true;
}

void WaitingRoom::admitUnwatched(const Client& client, Uint32 since) {
  fillSeat(emptySeat(), client, since);
}

bool WaitingRoom::wait(Uint32 timeoutMs) {
  listenerReady = false;
  readyHandedOver = 0;
  if (!readiness.wait(timeoutMs)) return false;
  for (const Uint32 token : readiness.ready()) {
    if (token == kListenerToken) {
      listenerReady = true;
    } else {
      seats[token - 1].ready = true;
    }
  }
  return true;
}

bool WaitingRoom::nextReady(SeatNumber& seat) {
  const std::vector<Uint32>& ready = readiness.ready();
  while (readyHandedOver < ready.size()) {
    const Uint32 token = ready[readyHandedOver++];
    if (token == kListenerToken || !seats[token - 1].ready) continue;
    seat = token - 1;
    seats[seat].ready = false;
    return true;
  }
  return false;
}

void WaitingRoom::renew(SeatNumber seat, Uint32 now) {
  unlink(seat);
  seats[seat].since = now;
  linkNewest(seat);
}

Client WaitingRoom::dismiss(SeatNumber seat) {
  readiness.remove(tokenOf(seat));
  seats[seat].ready = false;
  unlink(seat);
  freeSeat(seat);
  return seats[seat].client;
}

// Ticks wrap after 49 days: the time waited, not the tick, is compared.
bool WaitingRoom::dismissExpired(Uint32 now, Client& dismissed) {
  if (oldest == kNobody || now - seats[oldest].since < kClientWaitMs) return false;
  return dismissLongest(dismissed);
}

bool WaitingRoom::dismissLongest(Client& dismissed) {
  if (oldest == kNobody) return false;
  dismissed = dismiss(oldest);
  return true;
}

void WaitingRoom::fillSeat(SeatNumber seat, const Client& client, Uint32 since) {
  seats[seat].client = client;
  seats[seat].since = since;
  seats[seat].ready = false;
  linkNewest(seat);
}

WaitingRoom::SeatNumber WaitingRoom::emptySeat() {
  if (firstFree == kNobody) {
    seats.push_back({});
    return static_cast<SeatNumber>(seats.size() - 1);
  }
  const SeatNumber free = firstFree;
  firstFree = seats[free].newer;
  return free;
}

void WaitingRoom::freeSeat(SeatNumber seat) {
  seats[seat].newer = firstFree;
  firstFree = seat;
}

void WaitingRoom::linkNewest(SeatNumber seat) {
  seats[seat].older = newest;
  seats[seat].newer = kNobody;
  (newest == kNobody ? oldest : seats[newest].newer) = seat;
  newest = seat;
  ++waiting;
}

void WaitingRoom::unlink(SeatNumber seat) {
  const Seat& gone = seats[seat];
  (gone.older == kNobody ? oldest : seats[gone.older].newer) = gone.newer;
  (gone.newer == kNobody ? newest : seats[gone.newer].older) = gone.older;
  --waiting;
}
