#include "app/waiting_room.h"

#include <string>
#include <vector>

#include "tests/unit/fake_test.h"

namespace {

using Stage = WaitingRoom::Stage;
using Waiter = WaitingRoom::Waiter;

// The numbers of the fake sockets handed to a callback, in order.
std::vector<int> numbers(const std::vector<TCPsocket>& sockets) {
  std::vector<int> result;
  for (TCPsocket socket : sockets) {
    for (int n = 0; n < fake::kSockets; ++n) {
      if (fake::socket(n) == socket) result.push_back(n);
    }
  }
  return result;
}

class WaitingRoomTest : public FakeSdlTest {
 protected:
  // Admits socket `n` at tick `since`: the sockets of those dropped for it.
  std::vector<TCPsocket> admit(WaitingRoom& room, int n, Uint32 since) {
    std::vector<TCPsocket> dropped;
    EXPECT_TRUE(room.admit({fake::socket(n), Stage::Prefix, since, {}, 0},
                           [&](const Waiter& waiter) { dropped.push_back(waiter.socket); }));
    return dropped;
  }
  // Admits sockets `first` to `last` at the given ticks; none may be dropped.
  void admitAll(WaitingRoom& room, int first, int last, Uint32 since, Uint32 step = 0) {
    for (int n = first; n <= last; ++n) {
      ASSERT_TRUE(admit(room, n, since).empty());
      since += step;
    }
  }
  std::vector<TCPsocket> served(WaitingRoom& room) {
    std::vector<TCPsocket> sockets;
    room.serveReady(
        [&](Waiter& waiter) {
          sockets.push_back(waiter.socket);
          return true;
        },
        [](const Waiter&) {});
    return sockets;
  }
  std::vector<TCPsocket> expired(WaitingRoom& room, Uint32 now) {
    std::vector<TCPsocket> dropped;
    room.dropExpired(now, [&](const Waiter& waiter) { dropped.push_back(waiter.socket); });
    return dropped;
  }
};

TEST_F(WaitingRoomTest, WatchesTheListenerInTheSameWaitAsTheWaiters) {
  TcpSocket listener("0.0.0.0", 6099);
  WaitingRoom room(3);
  ASSERT_TRUE(room.isAllocated());
  EXPECT_TRUE(room.watch(listener));
  admitAll(room, 4, 5, 0);
  EXPECT_EQ(fake::calls().end()[-4], "watch open 4");
  EXPECT_EQ(fake::calls().end()[-3], "watch add #1");
  EXPECT_EQ(fake::calls().end()[-1], "watch add #5");
  // The listener is reported apart and is never served as a waiter.
  for (const std::vector<int>& ready : {std::vector<int>{5, 1}, std::vector<int>{5}}) {
    fake::script().readySockets = ready;
    ASSERT_TRUE(room.wait(40));
    EXPECT_EQ(room.isListenerReady(), ready.size() == 2);
    EXPECT_EQ(numbers(served(room)), (std::vector<int>{5}));
  }
}

TEST_F(WaitingRoomTest, HoldsNoMoreThanItsCapAndNoWatchThatDoesNotOpen) {
  { WaitingRoom room(kMaxWaiters * 4); }
  EXPECT_EQ(fake::calls().back(), "watch open " + std::to_string(kMaxWaiters + 1));
  fake::script().watchOpens = false;
  WaitingRoom failed(3);
  EXPECT_FALSE(failed.isAllocated());
}

// Ticks wrap after 49 days: the room's order is that of time, not of ticks.
class WaitingRoomDropTest : public WaitingRoomTest, public ::testing::WithParamInterface<Uint32> {};

TEST_P(WaitingRoomDropTest, AFullRoomDropsTheLongestWaiterForTheNewcomer) {
  const Uint32 base = GetParam();
  WaitingRoom room(3);
  admitAll(room, 4, 6, base + 100, 10);
  // The first in the room has waited longest, until its reply renews it.
  fake::script().readySockets = {4};
  room.wait(0);
  room.serveReady(
      [base](Waiter& waiter) {
        waiter = {waiter.socket, Stage::Closing, base + 200, {}, 0};
        return true;
      },
      [](const Waiter&) {});
  EXPECT_EQ(numbers(admit(room, 7, base + 210)), (std::vector<int>{5}));
  EXPECT_EQ(fake::calls().end()[-2], "watch remove #5");
  EXPECT_EQ(fake::calls().back(), "watch add #7");
  EXPECT_EQ(numbers(admit(room, 8, base + 220)), (std::vector<int>{6}));
  Stage stage = Stage::Prefix;
  EXPECT_TRUE(room.admit({fake::socket(9), Stage::Prefix, base + 230, {}, 0},
                         [&](const Waiter& waiter) { stage = waiter.stage; }));
  EXPECT_EQ(stage, Stage::Closing);
}

// The second base puts the renewed waiter's reply past the wrap.
INSTANTIATE_TEST_SUITE_P(Ticks, WaitingRoomDropTest, ::testing::Values(0u, 0xFFFFFF50u),
                         [](const ::testing::TestParamInfo<Uint32>& info) {
                           return info.param == 0 ? "Early" : "AcrossTheWrap";
                         });

TEST_F(WaitingRoomTest, ReadyWaitersAreServedAsReportedAndLeaveWhenDone) {
  WaitingRoom room(8);
  admitAll(room, 3, 7, 0);
  fake::script().readySockets = {6, 3, 5};
  room.wait(40);
  std::vector<TCPsocket> handed;
  fake::calls().clear();
  room.serveReady(
      [&](Waiter& waiter) {
        handed.push_back(waiter.socket);
        return waiter.socket == fake::socket(5);
      },
      [](const Waiter& waiter) { SDLNet_TCP_Close(waiter.socket); });
  EXPECT_EQ(numbers(handed), (std::vector<int>{6, 3, 5}));
  // Each leaves the watch before it is closed, never after.
  EXPECT_EQ(fake::calls(), (Calls{"watch remove #6", "SDLNet_TCP_Close #6", "watch remove #3",
                                  "SDLNet_TCP_Close #3"}));
  // Those left keep their order, and a slot set free takes a newcomer,
  // who is the newest: the longest is still the first admitted.
  Waiter longest{};
  admitAll(room, 8, 8, 10);
  for (int expected : {4, 5, 7, 8}) {
    ASSERT_TRUE(room.takeLongest(longest));
    EXPECT_EQ(numbers({longest.socket}), (std::vector<int>{expected}));
  }
  EXPECT_TRUE(room.isEmpty());
}

// Each waiter gets its time from its own admission, whatever else waits;
// one that is served and kept, as a peer that never stops sending, still
// leaves at its time. Ticks wrap after 49 days.
struct ExpiryCase {
  const char* name;
  Uint32 since;
  Uint32 early;  // a time soon after `since`: before the tick wraps, if it does
};

class WaitingRoomExpiryTest : public WaitingRoomTest,
                              public ::testing::WithParamInterface<ExpiryCase> {};

TEST_P(WaitingRoomExpiryTest, EachWaiterLeavesAtItsOwnTime) {
  const Uint32 since = GetParam().since;
  WaitingRoom room(4);
  admitAll(room, 3, 5, since, 1000);
  for (int wake = 0; wake < 3; ++wake) {
    fake::script().readySockets = {3};
    room.wait(40);
    room.serveReady([](Waiter&) { return true; }, [](const Waiter&) {});
  }
  EXPECT_TRUE(expired(room, GetParam().early).empty());
  EXPECT_TRUE(expired(room, since + kClientWaitMs - 1).empty());
  EXPECT_EQ(numbers(expired(room, since + kClientWaitMs)), (std::vector<int>{3}));
  EXPECT_EQ(numbers(expired(room, since + kClientWaitMs + 1500)), (std::vector<int>{4}));
  std::vector<TCPsocket> rest;
  room.dropAll([&](const Waiter& waiter) { rest.push_back(waiter.socket); });
  EXPECT_EQ(numbers(rest), (std::vector<int>{5}));
  EXPECT_TRUE(room.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Ticks, WaitingRoomExpiryTest,
                         ::testing::Values(ExpiryCase{"Early", 100, 2100},
                                           ExpiryCase{"AcrossTheWrap", 0xFFFFF000u, 0xFFFFFFFFu}),
                         [](const ::testing::TestParamInfo<ExpiryCase>& info) {
                           return info.param.name;
                         });

// A waiter that leaves between a wait and the serving of what it found,
// whatever makes it leave, is not served: neither its freed slot nor the
// newcomer that takes the slot.
TEST_F(WaitingRoomTest, OneThatLeftAfterTheWaitIsNotServedForItsSlot) {
  WaitingRoom room(2);
  admitAll(room, 3, 3, 0);
  admitAll(room, 4, 4, 100);
  fake::script().readySockets = {3, 4};
  ASSERT_TRUE(room.wait(0));
  EXPECT_EQ(numbers(expired(room, kClientWaitMs)), (std::vector<int>{3}));
  admitAll(room, 5, 5, kClientWaitMs);
  EXPECT_EQ(numbers(served(room)), (std::vector<int>{4}));
  // Each readiness is served once: a second pass over the same wait finds
  // nothing left.
  EXPECT_TRUE(served(room).empty());
}

// One the watch cannot take is not admitted and holds no slot.
TEST_F(WaitingRoomTest, OneTheWatchCannotTakeIsNotAdmitted) {
  WaitingRoom room(1);
  fake::script().watchAdds = false;
  EXPECT_FALSE(room.admit({fake::socket(3), Stage::Prefix, 0, {}, 0}, [](const Waiter&) {}));
  EXPECT_TRUE(room.isEmpty());
  fake::script().watchAdds = true;
  EXPECT_TRUE(admit(room, 4, 0).empty());
  Waiter longest{};
  ASSERT_TRUE(room.takeLongest(longest));
  EXPECT_EQ(longest.socket, fake::socket(4));
}

TEST_F(WaitingRoomTest, AnEmptyRoomHasNobodyToDrop) {
  WaitingRoom room(2);
  Waiter longest{};
  EXPECT_FALSE(room.takeLongest(longest));
  EXPECT_TRUE(room.isEmpty());
}

}  // namespace
