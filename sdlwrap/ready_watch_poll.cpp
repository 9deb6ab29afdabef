// The wait as poll(2), or Winsock's WSAPoll: any number of sockets, each
// wait looking at all of them. A poll reports every member that is ready;
// at most kMostReadyPerWait are handed over a wait, from where the last one
// stopped, so that each gets its turn.
#include <algorithm>
#include <cstdint>

#include "native_poll.h"
#include "sdlwrap/ready_watch.h"
#include "sdlwrap/tcp_tuning.h"

struct ReadyWatch::Mechanism {
  // The same member at the same index of each.
  std::vector<PollEntry> entries;
  std::vector<TCPsocket> sockets;
  std::vector<Uint32> tokens;
  // Where the next wait starts handing over.
  std::size_t next = 0;
};

ReadyWatch::ReadyWatch(int) : mechanism(new Mechanism) { readyTokens.reserve(kMostReadyPerWait); }

ReadyWatch::~ReadyWatch() = default;

// A poll holds no descriptor of its own.
int ReadyWatch::ownDescriptors() { return 0; }

bool ReadyWatch::isOpen() const { return true; }

bool ReadyWatch::add(TCPsocket socket, Uint32 token) {
  mechanism->entries.push_back(readableEntry(SystemSocket(socket).native()));
  mechanism->sockets.push_back(socket);
  mechanism->tokens.push_back(token);
  return true;
}

void ReadyWatch::remove(TCPsocket socket) {
  Mechanism& m = *mechanism;
  const auto found = std::find(m.sockets.begin(), m.sockets.end(), socket);
  if (found == m.sockets.end()) return;
  const std::size_t index = static_cast<std::size_t>(found - m.sockets.begin());
  m.entries[index] = m.entries.back();
  m.sockets[index] = m.sockets.back();
  m.tokens[index] = m.tokens.back();
  m.entries.pop_back();
  m.sockets.pop_back();
  m.tokens.pop_back();
}

bool ReadyWatch::wait(Uint32 timeoutMs) {
  readyTokens.clear();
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
  const std::size_t size = m.entries.size();
  std::size_t seen = 0;
  for (; seen < size && readyTokens.size() < kMostReadyPerWait; ++seen) {
    const std::size_t index = (m.next + seen) % size;
    if (m.entries[index].revents != 0) readyTokens.push_back(m.tokens[index]);
  }
  m.next = (m.next + seen) % size;
  return true;
}
