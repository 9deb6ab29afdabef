// The wait as poll(2), or Winsock's WSAPoll: any number of sockets, each
// wait looking at all of them. A poll reports every member that is ready;
// at most kMostReadyPerWait are handed over a wait, from where the last one
// stopped, so that each gets its turn.
#include <cstdint>

#include "native/poll_entry.h"
#include "native/ready_watch.h"
#include "native/system_socket.h"

namespace {

// A token with no entry.
constexpr std::uint32_t kNoEntry = 0xFFFFFFFFu;

// Each wake looks at every socket, and a flood wakes the wait for each
// peer: a full room's cost grows with its size and the flood's rate. Beside
// 2,000 silent peers a second, a room of 1,024 takes two fifths of a core,
// one of 2,048 or more nine tenths (docs/performance.md).
constexpr int kPollRoom = 1024;

}  // namespace

struct ReadyWatch::Mechanism {
  // The same member at the same index of each.
  std::vector<PollEntry> entries;
  std::vector<Uint32> tokens;
  // Each token's index in the two above, kNoEntry for one not watched: a
  // removal moves the last entry into the gap instead of searching.
  std::vector<std::uint32_t> entryOf;
  // Where the next wait starts handing over.
  std::size_t next = 0;
};

ReadyWatch::ReadyWatch() : mechanism(new Mechanism) { readyTokens.reserve(kMostReadyPerWait); }

ReadyWatch::~ReadyWatch() = default;

// A poll holds no descriptor of its own.
int ReadyWatch::ownDescriptors() { return 0; }

int ReadyWatch::mostWatched() { return kPollRoom; }

bool ReadyWatch::isOpen() const { return true; }

bool ReadyWatch::add(TCPsocket socket, Uint32 token) {
  Mechanism& m = *mechanism;
  if (token >= m.entryOf.size()) m.entryOf.resize(token + std::size_t{1}, kNoEntry);
  m.entryOf[token] = static_cast<std::uint32_t>(m.entries.size());
  m.entries.push_back(readableEntry(SystemSocket(socket).native()));
  m.tokens.push_back(token);
  return true;
}

void ReadyWatch::remove(Uint32 token) {
  Mechanism& m = *mechanism;
  if (token >= m.entryOf.size() || m.entryOf[token] == kNoEntry) return;
  const std::uint32_t index = m.entryOf[token];
  m.entryOf[token] = kNoEntry;
  m.entries[index] = m.entries.back();
  m.tokens[index] = m.tokens.back();
  m.entries.pop_back();
  m.tokens.pop_back();
  if (index < m.tokens.size()) m.entryOf[m.tokens[index]] = index;
}

bool ReadyWatch::wait(Uint32 timeoutMs) {
  readyTokens.clear();
  leftReady = false;
  Mechanism& m = *mechanism;
  int count = pollEntries(m.entries.data(), m.entries.size(), static_cast<int>(timeoutMs));
  // A signal (a stop, say) ends the wait, not the wake: what is ready then
  // is still served.
  if (count < 0 && pollInterrupted()) count = pollEntries(m.entries.data(), m.entries.size(), 0);
  if (count < 0 && !pollInterrupted()) {
    failureMayPass = pollFailedForNow();
    SDL_SetError("poll: %s", pollError());
    return false;
  }
  if (count <= 0) return true;
  // The scan stops once it has found as many as the poll counted, or a
  // whole batch.
  const std::size_t size = m.entries.size();
  const std::size_t found = static_cast<std::size_t>(count);
  const std::size_t batch = found < kMostReadyPerWait ? found : kMostReadyPerWait;
  std::size_t seen = 0;
  for (; seen < size && readyTokens.size() < batch; ++seen) {
    const std::size_t index = (m.next + seen) % size;
    if (m.entries[index].revents != 0) readyTokens.push_back(m.tokens[index]);
  }
  m.next = (m.next + seen) % size;
  leftReady = readyTokens.size() < found;
  return true;
}
