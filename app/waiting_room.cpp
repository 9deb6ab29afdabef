#include "app/waiting_room.h"

#include <algorithm>

WaitingRoom::WaitingRoom(int capacity)
    : capacity(static_cast<std::size_t>(std::max(capacity, 1))),
      set(static_cast<int>(this->capacity) + 1) {
  // Set aside once, so that admitting a client allocates nothing.
  waiters.reserve(this->capacity);
}

bool WaitingRoom::admit(TCPsocket socket, Stage stage, Uint32 now, Waiter& dropped) {
  const bool full = waiters.size() >= capacity;
  if (full) takeLongest(now, dropped);
  waiters.push_back({socket, stage, now});
  set.add(socket);
  return full;
}

bool WaitingRoom::takeLongest(Uint32 now, Waiter& taken) {
  if (waiters.empty()) return false;
  // Ticks wrap after 49 days: the time waited, not the tick, orders them.
  const auto longest = std::max_element(
      waiters.begin(), waiters.end(),
      [now](const Waiter& a, const Waiter& b) { return now - a.since < now - b.since; });
  taken = *longest;
  set.remove(taken.socket);
  waiters.erase(longest);
  return true;
}
