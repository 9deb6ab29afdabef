// The room's size from the descriptors and the memory left to the server.
#include "app/room_size.h"

#include <gtest/gtest.h>

#include "app/waiting_room.h"

namespace {

constexpr std::int64_t kMargin = std::int64_t{kMemoryMarginKib} * 1024;
// Headroom for `clients` held connections beside the margin.
constexpr std::int64_t roomFor(std::int64_t clients) {
  return kMargin + clients * kHeldConnectionBytes;
}

struct RoomCase {
  int descriptorClients;
  std::int64_t headroom;
  int clients;
  RoomBound bound;
  const char* name;
};

class RoomSizeTest : public ::testing::TestWithParam<RoomCase> {};

TEST_P(RoomSizeTest, TheSmallestBoundHolds) {
  const RoomSize room = sizeRoom(GetParam().descriptorClients, GetParam().headroom);
  EXPECT_EQ(room.clients, GetParam().clients);
  EXPECT_EQ(room.bound, GetParam().bound);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, RoomSizeTest,
    ::testing::Values(
        RoomCase{1 << 20, -1, kMaxWaiters, RoomBound::Cap, "NoLimitAtAll"},
        RoomCase{kMaxWaiters, roomFor(kMaxWaiters), kMaxWaiters, RoomBound::Cap, "BothAtTheCap"},
        RoomCase{300, -1, 300, RoomBound::Descriptors, "DescriptorsAlone"},
        RoomCase{0, -1, 0, RoomBound::Descriptors, "NoDescriptorLeft"},
        RoomCase{1 << 20, roomFor(2000), 2000, RoomBound::Memory, "MemoryAlone"},
        RoomCase{1 << 20, roomFor(2000) - 1, 1999, RoomBound::Memory, "MemoryRoundsDown"},
        RoomCase{1000, roomFor(2000), 1000, RoomBound::Descriptors, "DescriptorsBelowMemory"},
        RoomCase{3000, roomFor(2000), 2000, RoomBound::Memory, "MemoryBelowDescriptors"},
        RoomCase{1 << 20, kMargin / 2, 1, RoomBound::Memory, "LessThanTheMarginLeavesOne"},
        RoomCase{1 << 20, 0, 1, RoomBound::Memory, "NoHeadroomLeavesOne"},
        RoomCase{0, kMargin / 2, 0, RoomBound::Descriptors, "NoDescriptorBeatsMemory"},
        RoomCase{1 << 20, INT64_MAX, kMaxWaiters, RoomBound::Cap, "HugeLimit"}),
    [](const ::testing::TestParamInfo<RoomCase>& info) { return info.param.name; });

}  // namespace
