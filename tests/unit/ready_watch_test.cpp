// The wait that the build chose, on socket pairs in place of SDL_net's
// sockets.
#include "sdlwrap/ready_watch.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>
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
    for (const SocketRecord& record : records) close(record.channel);
    for (int peer : peers) close(peer);
  }
  TCPsocket socket(std::size_t n) { return reinterpret_cast<TCPsocket>(&records[n]); }
  // Reads what socket `n` holds with a plain read, as the server reads.
  void drain(std::size_t n) {
    char byte;
    EXPECT_EQ(read(records[n].channel, &byte, 1), 1);
  }
  void refill(std::size_t n) { EXPECT_EQ(write(peers[n], "x", 1), 1); }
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
  ReadyWatch watch(static_cast<int>(sockets.size()));
  ASSERT_TRUE(watch.isOpen());
  for (std::size_t n = 0; n < sockets.size(); ++n) {
    ASSERT_TRUE(watch.add(sockets.socket(n), static_cast<Uint32>(n)));
  }
  std::set<Uint32> handed;
  for (int wait = 0; wait < 2; ++wait) {
    ASSERT_TRUE(watch.wait(0));
    const std::vector<Uint32>& ready = watch.ready();
    EXPECT_LE(ready.size(), static_cast<std::size_t>(ReadyWatch::kMostReadyPerWait));
    EXPECT_LT(ready.size(), sockets.size());
    EXPECT_EQ(std::set<Uint32>(ready.begin(), ready.end()).size(), ready.size());
    handed.insert(ready.begin(), ready.end());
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
  ReadyWatch watch(2);
  ASSERT_TRUE(watch.isOpen());
  ASSERT_TRUE(watch.add(sockets.socket(0), 10));
  ASSERT_TRUE(watch.add(sockets.socket(1), 11));
  EXPECT_EQ(readyAfterAWait(watch), (std::set<Uint32>{10, 11}));
  sockets.drain(0);
  EXPECT_EQ(readyAfterAWait(watch), (std::set<Uint32>{11}));
  sockets.drain(1);
  EXPECT_TRUE(readyAfterAWait(watch).empty());
  sockets.refill(0);
  EXPECT_EQ(readyAfterAWait(watch), (std::set<Uint32>{10}));
}

}  // namespace
