// The room's size from the descriptors and the memory left to the server.
#include "app/room_size.h"

#include <gtest/gtest.h>

#include <climits>

#include "app/waiting_room.h"

namespace {

constexpr std::int64_t kMargin = std::int64_t{kMemoryMarginKib} * 1024;
// Headroom for `clients` held connections beside the margin.
constexpr std::int64_t roomFor(std::int64_t clients) {
  return kMargin + clients * kHeldConnectionBytes;
}

struct RoomCase {
  int waitCap;
  int descriptorClients;
  std::int64_t headroom;
  int clients;
  RoomBound bound;
  const char* name;
};

class RoomSizeTest : public ::testing::TestWithParam<RoomCase> {};

TEST_P(RoomSizeTest, TheSmallestBoundHolds) {
  const RoomSize room =
      sizeRoom(GetParam().waitCap, GetParam().descriptorClients, GetParam().headroom);
  EXPECT_EQ(room.clients, GetParam().clients);
  EXPECT_EQ(room.bound, GetParam().bound);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, RoomSizeTest,
    ::testing::Values(
        RoomCase{INT_MAX, 1 << 20, -1, kMaxWaiters, RoomBound::Cap, "NoLimitAtAll"},
        RoomCase{INT_MAX, kMaxWaiters, roomFor(kMaxWaiters), kMaxWaiters, RoomBound::Cap,
                 "BothAtTheCap"},
        RoomCase{INT_MAX, 300, -1, 300, RoomBound::Descriptors, "DescriptorsAlone"},
        RoomCase{INT_MAX, 0, -1, 0, RoomBound::Descriptors, "NoDescriptorLeft"},
        RoomCase{INT_MAX, 1 << 20, roomFor(2000), 2000, RoomBound::Memory, "MemoryAlone"},
        RoomCase{INT_MAX, 1 << 20, roomFor(2000) - 1, 1999, RoomBound::Memory, "MemoryRoundsDown"},
        RoomCase{INT_MAX, 1000, roomFor(2000), 1000, RoomBound::Descriptors,
                 "DescriptorsBelowMemory"},
        RoomCase{INT_MAX, 3000, roomFor(2000), 2000, RoomBound::Memory, "MemoryBelowDescriptors"},
        RoomCase{INT_MAX, 1 << 20, kMargin / 2, 1, RoomBound::Memory, "LessThanTheMarginLeavesOne"},
        RoomCase{INT_MAX, 1 << 20, 0, 1, RoomBound::Memory, "NoHeadroomLeavesOne"},
        RoomCase{INT_MAX, 0, kMargin / 2, 0, RoomBound::Descriptors, "NoDescriptorBeatsMemory"},
        RoomCase{INT_MAX, 1 << 20, INT64_MAX, kMaxWaiters, RoomBound::Cap, "HugeLimit"},
        // Windows' poll holds fewer than the cap, and says nothing of it.
        RoomCase{2048, 1 << 20, -1, 2048, RoomBound::Cap, "TheWaitsOwnCap"},
        RoomCase{2048, 1000, -1, 1000, RoomBound::Descriptors, "DescriptorsBelowTheWaitsCap"}),
    [](const ::testing::TestParamInfo<RoomCase>& info) { return info.param.name; });

}  // namespace
