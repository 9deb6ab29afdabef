#include "app/waiting_room.h"

#include <algorithm>

WaitingRoom::WaitingRoom(int capacity)
    : capacity(static_cast<std::size_t>(std::clamp(capacity, 1, kMaxWaiters))),
      readiness(static_cast<int>(this->capacity) + 1) {}

bool WaitingRoom::wait(Uint32 timeoutMs) {
  listenerReady = false;
  if (!readiness.wait(timeoutMs)) return false;
  for (const Uint32 token : readiness.ready()) {
    if (token == kListenerToken) {
      listenerReady = true;
    } else {
      slots[token].ready = true;
    }
  }
  return true;
}

bool WaitingRoom::enter(const Waiter& waiter) {
  const Uint32 slot = takeSlot();
  if (!readiness.add(waiter.socket, slot)) {
    freeSlot(slot);
    return false;
  }
  slots[slot].waiter = waiter;
  slots[slot].ready = false;
  linkNewest(slot);
  return true;
}

bool WaitingRoom::takeLongest(Waiter& taken) {
  if (oldest == kNobody) return false;
  leave(oldest, [&taken](const Waiter& waiter) { taken = waiter; });
  return true;
}

Uint32 WaitingRoom::takeSlot() {
  if (firstFree == kNobody) {
    slots.push_back({});
    return static_cast<Uint32>(slots.size() - 1);
  }
  const Uint32 slot = firstFree;
  firstFree = slots[slot].newer;
  return slot;
}

void WaitingRoom::freeSlot(Uint32 slot) {
  slots[slot].newer = firstFree;
  firstFree = slot;
}

void WaitingRoom::linkNewest(Uint32 slot) {
  slots[slot].older = newest;
  slots[slot].newer = kNobody;
  (newest == kNobody ? oldest : slots[newest].newer) = slot;
  newest = slot;
  ++waiting;
}

void WaitingRoom::unlink(Uint32 slot) {
  const Slot& gone = slots[slot];
  (gone.older == kNobody ? oldest : slots[gone.older].newer) = gone.newer;
  (gone.newer == kNobody ? newest : slots[gone.newer].older) = gone.older;
  --waiting;
}
