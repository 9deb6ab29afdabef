#include "app/room_size.h"

#include <algorithm>

#include "app/waiting_room.h"

RoomSize sizeRoom(int waitCap, int descriptorClients, std::int64_t memoryHeadroom) {
  RoomSize room{std::min(waitCap, kMaxWaiters), RoomBound::Cap};
  if (descriptorClients < room.clients) room = {descriptorClients, RoomBound::Descriptors};
  if (memoryHeadroom < 0) return room;
  const std::int64_t spare = memoryHeadroom - std::int64_t{kMemoryMarginKib} * 1024;
  const std::int64_t held = std::max<std::int64_t>(spare / kHeldConnectionBytes, 1);
  if (held < room.clients) room = {static_cast<int>(held), RoomBound::Memory};
  return room;
}
