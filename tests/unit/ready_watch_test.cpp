// The wait that the build chose, on socket pairs in place of SDL_net's
// sockets.
#include "native/ready_watch.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// The start of SDL_net's socket record, where the wait finds the system's
// socket.
struct SocketRecord {
  int ready;
  int channel;
};

class ReadySockets {
 public:
  // `count` sockets, each with a byte to read.
  explicit ReadySockets(int count) : records(static_cast<std::size_t>(count)) {
    for (SocketRecord& record : records) {
      int pair[2];
      EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
      EXPECT_EQ(write(pair[1], "x", 1), 1);
      record = {0, pair[0]};
      peers.push_back(pair[1]);
    }
  }
  ~ReadySockets() {
    for (const SocketRecord& record : records) {
      if (record.channel >= 0) close(record.channel);
    }
    for (int peer : peers) close(peer);
  }
  TCPsocket socket(std::size_t n) { return reinterpret_cast<TCPsocket>(&records[n]); }
  // Reads what socket `n` holds with a plain read, as the server reads.
  void drain(std::size_t n) {
    char byte;
    EXPECT_EQ(read(records[n].channel, &byte, 1), 1);
  }
  void refill(std::size_t n) { EXPECT_EQ(write(peers[n], "x", 1), 1); }
  // Closes socket `n`, as the server closes one it no longer watches.
  void closeOne(std::size_t n) {
    close(records[n].channel);
    records[n].channel = -1;
  }
  std::size_t size() const { return records.size(); }

 private:
  std::vector<SocketRecord> records;
  std::vector<int> peers;
};

// However many are ready, one wait hands over a bounded batch, each once,
// and those it left are handed over at the next: 300 ready sockets take
// two waits.
TEST(ReadyWatchTest, AWaitHandsOverABoundedBatchAndTheRestAtTheNext) {
  ReadySockets sockets(300);
  ReadyWatch watch;
  ASSERT_TRUE(watch.isOpen());
  for (std::size_t n = 0; n < sockets.size(); ++n) {
    ASSERT_TRUE(watch.add(sockets.socket(n), static_cast<Uint32>(n)));
  }
  std::set<Uint32> handed;
  // The first wait says it left some; the second, which hands over the
  // last of them, left none.
  for (const bool leftSome : {true, false}) {
    ASSERT_TRUE(watch.wait(0));
    const std::vector<Uint32>& ready = watch.ready();
    EXPECT_LE(ready.size(), static_cast<std::size_t>(ReadyWatch::kMostReadyPerWait));
    EXPECT_LT(ready.size(), sockets.size());
    EXPECT_EQ(std::set<Uint32>(ready.begin(), ready.end()).size(), ready.size());
    EXPECT_EQ(watch.mayHaveLeftReady(), leftSome);
    handed.insert(ready.begin(), ready.end());
    for (const Uint32 token : ready) sockets.drain(token);
  }
  EXPECT_EQ(handed.size(), sockets.size());
}

std::set<Uint32> readyAfterAWait(ReadyWatch& watch) {
  EXPECT_TRUE(watch.wait(0));
  return std::set<Uint32>(watch.ready().begin(), watch.ready().end());
}

// A socket drained by a plain read is not handed over again until more
// arrives.
TEST(ReadyWatchTest, EachReadinessIsHandedOverOnce) {
  ReadySockets sockets(2);
  ReadyWatch watch;
  ASSERT_TRUE(watch.isOpen());
  ASSERT_TRUE(watch.add(sockets.socket(0), 10));
  ASSERT_TRUE(watch.add(sockets.socket(1), 11));
  EXPECT_EQ(readyAfterAWait(watch), (std::set<Uint32>{10, 11}));
  sockets.drain(0);
  EXPECT_EQ(readyAfterAWait(watch), (std::set<Uint32>{11}));
  sockets.drain(1);
  EXPECT_TRUE(readyAfterAWait(watch).empty());
  EXPECT_FALSE(watch.mayHaveLeftReady());
  sockets.refill(0);
  EXPECT_EQ(readyAfterAWait(watch), (std::set<Uint32>{10}));
}

// A socket removed, and then closed as the server closes it, is never
// handed over again, whichever entry it held; the rest keep their tokens,
// a token not watched is let be, and a token freed names a newcomer.
TEST(ReadyWatchTest, ARemovedSocketIsNeverHandedOverAndTheRestKeepTheirTokens) {
  ReadySockets sockets(5);
  ReadyWatch watch;
  ASSERT_TRUE(watch.isOpen());
  for (std::size_t n = 0; n < 4; ++n) ASSERT_TRUE(watch.add(sockets.socket(n), 10 + n));
  for (const std::size_t gone : {0, 3, 1}) {
    watch.remove(static_cast<Uint32>(10 + gone));
    sockets.closeOne(gone);
  }
  watch.remove(10);
  watch.remove(99);
  EXPECT_EQ(readyAfterAWait(watch), (std::set<Uint32>{12}));
  ASSERT_TRUE(watch.add(sockets.socket(4), 10));
  watch.remove(11);
  EXPECT_EQ(readyAfterAWait(watch), (std::set<Uint32>{10, 12}));
  watch.remove(12);
  sockets.closeOne(2);
  EXPECT_EQ(readyAfterAWait(watch), (std::set<Uint32>{10}));
}

// A wait that fails says so, with the call and its error. poll(2) fails
// when it is asked about more sockets than the descriptor limit allows;
// epoll's wait cannot be made to fail so, and is let be.
TEST(ReadyWatchTest, AWaitThatFailsSaysSo) {
  ReadySockets sockets(8);
  ReadyWatch watch;
  if (ReadyWatch::ownDescriptors() != 0) GTEST_SKIP() << "epoll's wait does not fail so";
  for (std::size_t n = 0; n < sockets.size(); ++n) ASSERT_TRUE(watch.add(sockets.socket(n), n));
  rlimit own{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &own), 0);
  rlimit lowered = own;
  lowered.rlim_cur = 4;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  const bool waited = watch.wait(0);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &own), 0);
  EXPECT_FALSE(waited);
  EXPECT_FALSE(watch.failedForNow());
  EXPECT_STREQ(SDL_GetError(), (std::string("poll: ") + std::strerror(EINVAL)).c_str());
}

}  // namespace
