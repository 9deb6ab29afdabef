#include "app/waiting_room.h"

#include <string>
#include <vector>

#include "tests/unit/fake_test.h"

namespace {

using SeatNumber = WaitingRoom::SeatNumber;

// The numbers of the fake sockets of `clients`, in order.
std::vector<int> numbers(const std::vector<Client>& clients) {
  std::vector<int> result;
  for (const Client& client : clients) {
    for (int n = 0; n < fake::kSockets; ++n) {
      if (fake::socket(n) == client.socket) result.push_back(n);
    }
  }
  return result;
}

Client awaiting(int n) { return {fake::socket(n), ClientState::AwaitingPrefix, 0, {}}; }

class WaitingRoomTest : public FakeSdlTest {
 protected:
  // Admits sockets `first` to `last`, the first at `since` and each next
  // `step` later.
  static void admitAll(WaitingRoom& room, int first, int last, Uint32 since, Uint32 step = 0) {
    for (int n = first; n <= last; ++n) {
      ASSERT_FALSE(room.isFull());
      ASSERT_TRUE(room.admit(awaiting(n), since));
      since += step;
    }
  }
  // Every ready client in turn, each renewed at `renewAt` if it is set.
  static std::vector<Client> ready(WaitingRoom& room, const Uint32* renewAt = nullptr) {
    std::vector<Client> handed;
    SeatNumber seat;
    while (room.nextReady(seat)) {
      handed.push_back(room.clientAt(seat));
      if (renewAt != nullptr) room.renew(seat, *renewAt);
    }
    return handed;
  }
  static std::vector<Client> expired(WaitingRoom& room, Uint32 now) {
    std::vector<Client> dismissed;
    Client client;
    while (room.dismissExpired(now, client)) dismissed.push_back(client);
    return dismissed;
  }
  static std::vector<Client> longestFirst(WaitingRoom& room) {
    std::vector<Client> dismissed;
    Client client;
    while (room.dismissLongest(client)) dismissed.push_back(client);
    return dismissed;
  }
};

TEST_F(WaitingRoomTest, WatchesTheListenerInTheSameWaitAsTheClients) {
  TcpSocket listener("0.0.0.0", 6099);
  WaitingRoom room(3);
  ASSERT_TRUE(room.isAllocated());
  EXPECT_TRUE(room.watch(listener));
  admitAll(room, 4, 5, 0);
  EXPECT_EQ(fake::calls().end()[-3], "watch add #1");
  EXPECT_EQ(fake::calls().end()[-1], "watch add #5");
  // The listener is reported apart and is never handed over as a client.
  for (const std::vector<int>& readySockets : {std::vector<int>{5, 1}, std::vector<int>{5}}) {
    fake::script().readySockets = readySockets;
    ASSERT_TRUE(room.wait(40));
    EXPECT_EQ(room.isListenerReady(), readySockets.size() == 2);
    EXPECT_EQ(numbers(ready(room)), (std::vector<int>{5}));
  }
}

TEST_F(WaitingRoomTest, HoldsNoMoreThanItsCapAndNoWatchThatDoesNotOpen) {
  WaitingRoom room(kMaxWaiters * 4);
  EXPECT_FALSE(room.isFull());
  fake::script().watchOpens = false;
  WaitingRoom failed(3);
  EXPECT_FALSE(failed.isAllocated());
  WaitingRoom one(0);
  admitAll(one, 3, 3, 0);
  EXPECT_TRUE(one.isFull());
}

// Ticks wrap after 49 days: the room's order is that of time, not of ticks.
class WaitingRoomOrderTest : public WaitingRoomTest,
                             public ::testing::WithParamInterface<Uint32> {};

TEST_P(WaitingRoomOrderTest, TheLongestWaiterIsTheFirstUntilItsTimeIsRenewed) {
  const Uint32 base = GetParam();
  WaitingRoom room(3);
  admitAll(room, 4, 6, base + 100, 10);
  EXPECT_TRUE(room.isFull());
  fake::script().readySockets = {4};
  room.wait(0);
  const Uint32 renewAt = base + 200;
  EXPECT_EQ(numbers(ready(room, &renewAt)), (std::vector<int>{4}));
  Client longest;
  ASSERT_TRUE(room.dismissLongest(longest));
  EXPECT_EQ(numbers({longest}), (std::vector<int>{5}));
  EXPECT_EQ(fake::calls().back(), "watch remove #5");
  EXPECT_FALSE(room.isFull());
  admitAll(room, 7, 7, base + 210);
  EXPECT_EQ(numbers(longestFirst(room)), (std::vector<int>{6, 4, 7}));
  EXPECT_TRUE(room.isEmpty());
}

// The second base puts the renewed waiter's time past the wrap.
INSTANTIATE_TEST_SUITE_P(Ticks, WaitingRoomOrderTest, ::testing::Values(0u, 0xFFFFFF50u),
                         [](const ::testing::TestParamInfo<Uint32>& info) {
                           return info.param == 0 ? "Early" : "AcrossTheWrap";
                         });

TEST_F(WaitingRoomTest, ReadyClientsAreHandedOverAsReportedAndLeaveTheWatchAsTheyLeave) {
  WaitingRoom room(8);
  admitAll(room, 3, 7, 0);
  fake::script().readySockets = {6, 3, 5};
  room.wait(40);
  fake::calls().clear();
  std::vector<Client> handed;
  std::vector<Client> dismissed;
  SeatNumber seat;
  while (room.nextReady(seat)) {
    handed.push_back(room.clientAt(seat));
    if (room.clientAt(seat).socket != fake::socket(5)) dismissed.push_back(room.dismiss(seat));
  }
  EXPECT_EQ(numbers(handed), (std::vector<int>{6, 3, 5}));
  EXPECT_EQ(numbers(dismissed), (std::vector<int>{6, 3}));
  EXPECT_EQ(fake::calls(), (Calls{"watch remove #6", "watch remove #3"}));
  // Those left keep their order, and a seat set free takes a newcomer,
  // who is the newest.
  admitAll(room, 8, 8, 10);
  EXPECT_EQ(numbers(longestFirst(room)), (std::vector<int>{4, 5, 7, 8}));
}

// Each client gets its time from its own admission, whatever else waits;
// one that is handed over and kept, as a peer that never stops sending,
// still leaves at its time. Ticks wrap after 49 days.
struct ExpiryCase {
  const char* name;
  Uint32 since;
  Uint32 early;  // a time soon after `since`: before the tick wraps, if it does
};

class WaitingRoomExpiryTest : public WaitingRoomTest,
                              public ::testing::WithParamInterface<ExpiryCase> {};

TEST_P(WaitingRoomExpiryTest, EachClientLeavesAtItsOwnTime) {
  const Uint32 since = GetParam().since;
  WaitingRoom room(4);
  admitAll(room, 3, 5, since, 1000);
  for (int wake = 0; wake < 3; ++wake) {
    fake::script().readySockets = {3};
    room.wait(40);
    EXPECT_EQ(numbers(ready(room)), (std::vector<int>{3}));
  }
  EXPECT_TRUE(expired(room, GetParam().early).empty());
  EXPECT_TRUE(expired(room, since + kClientWaitMs - 1).empty());
  EXPECT_EQ(numbers(expired(room, since + kClientWaitMs)), (std::vector<int>{3}));
  EXPECT_EQ(numbers(expired(room, since + kClientWaitMs + 1500)), (std::vector<int>{4}));
  EXPECT_EQ(numbers(longestFirst(room)), (std::vector<int>{5}));
}

INSTANTIATE_TEST_SUITE_P(Ticks, WaitingRoomExpiryTest,
                         ::testing::Values(ExpiryCase{"Early", 100, 2100},
                                           ExpiryCase{"AcrossTheWrap", 0xFFFFF000u, 0xFFFFFFFFu}),
                         [](const ::testing::TestParamInfo<ExpiryCase>& info) {
                           return info.param.name;
                         });

// A client that leaves between a wait and the handing over of what it
// found, whatever makes it leave, is not handed over: neither its freed
// seat nor the newcomer that takes the seat.
TEST_F(WaitingRoomTest, OneThatLeftAfterTheWaitIsNotHandedOverForItsSeat) {
  WaitingRoom room(2);
  admitAll(room, 3, 3, 0);
  admitAll(room, 4, 4, 100);
  fake::script().readySockets = {3, 4};
  ASSERT_TRUE(room.wait(0));
  EXPECT_EQ(numbers(expired(room, kClientWaitMs)), (std::vector<int>{3}));
  admitAll(room, 5, 5, kClientWaitMs);
  EXPECT_EQ(numbers(ready(room)), (std::vector<int>{4}));
  // Each readiness is handed over once.
  EXPECT_TRUE(ready(room).empty());
  // A seat left empty is not handed over either.
  fake::script().readySockets = {4, 5};
  ASSERT_TRUE(room.wait(0));
  Client longest;
  ASSERT_TRUE(room.dismissLongest(longest));
  EXPECT_EQ(numbers(ready(room)), (std::vector<int>{5}));
}

// One the watch cannot take is not admitted and holds no seat, unless it
// is seated unwatched: then it is never found ready, and leaves in its
// turn.
TEST_F(WaitingRoomTest, OneTheWatchCannotTakeIsSeatedOnlyUnwatched) {
  WaitingRoom room(2);
  fake::script().watchAdds = false;
  EXPECT_FALSE(room.admit(awaiting(3), 0));
  EXPECT_TRUE(room.isEmpty());
  room.admitUnwatched(awaiting(4), 0);
  fake::script().watchAdds = true;
  admitAll(room, 5, 5, 10);
  EXPECT_TRUE(room.isFull());
  fake::script().readySockets = {5};
  ASSERT_TRUE(room.wait(0));
  EXPECT_EQ(numbers(ready(room)), (std::vector<int>{5}));
  EXPECT_EQ(numbers(longestFirst(room)), (std::vector<int>{4, 5}));
}

// The room passes on what the wait says of readiness it may have left.
TEST_F(WaitingRoomTest, SaysWhenTheWaitMayHaveLeftClientsReady) {
  WaitingRoom room(2);
  for (const bool left : {true, false}) {
    fake::script().waitLeavesReady = left;
    ASSERT_TRUE(room.wait(0));
    EXPECT_EQ(room.mayHaveLeftReady(), left);
  }
  Client none;
  EXPECT_FALSE(room.dismissLongest(none));
  EXPECT_FALSE(room.dismissExpired(kClientWaitMs, none));
}

}  // namespace
