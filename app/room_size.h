// How many clients the room holds: as many as the descriptors and the
// memory left to the server allow, and at most its cap.
#pragma once

#include <cstdint>

// What a held connection costs the memory that a limit counts: the
// kernel's socket, file and watch, and the server's own record of it
// (measured by bench/held_cost.py; the figure lives in cmake/facts.cmake).
constexpr std::int64_t kHeldConnectionBytes = XREFUSE_HELD_CONNECTION_BYTES;
// Memory kept free beside the room under a limit, in KiB: for what a
// wake's reads, the log and connections being closed take for a moment.
constexpr int kMemoryMarginKib = 4096;

// What holds the room to its size.
enum class RoomBound { Cap, Descriptors, Memory };

struct RoomSize {
  int clients;
  RoomBound bound;
};

// The room from the most that the wait is to hold (the room's cap, or
// fewer), the clients the descriptors leave room for and the bytes the
// server may still take (negative: no limit). A limit that leaves less
// than the margin still leaves room for one.
RoomSize sizeRoom(int waitCap, int descriptorClients, std::int64_t memoryHeadroom);
