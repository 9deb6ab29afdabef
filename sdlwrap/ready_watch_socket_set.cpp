// The wait as an SDL_net socket set: select, over at most FD_SETSIZE
// sockets, which the zip's SDL_net and the server are compiled with
// raised alike (scripts/windows-flags.sh). A select reports every member
// that is ready; at most kMostReadyPerWait are handed over a wait, from
// where the last one stopped, so that each gets its turn.
#include <algorithm>

#include "sdlwrap/ready_watch.h"
#include "sdlwrap/socket_set.h"
#include "sdlwrap/tcp_tuning.h"

namespace {

struct Member {
  TCPsocket socket;
  Uint32 token;
};

}  // namespace

struct ReadyWatch::Mechanism {
  explicit Mechanism(int capacity) : set(capacity) {}
  SocketSet set;
  std::vector<Member> members;
  // Where the next wait starts handing over.
  std::size_t next = 0;
};

ReadyWatch::ReadyWatch(int capacity) : mechanism(new Mechanism(capacity)) {
  mechanism->members.reserve(static_cast<std::size_t>(capacity));
  readyTokens.reserve(kMostReadyPerWait);
}

ReadyWatch::~ReadyWatch() = default;

int ReadyWatch::mostSockets() { return selectSetSize(); }
int ReadyWatch::ownDescriptors() { return 0; }

bool ReadyWatch::isOpen() const { return mechanism->set.isAllocated(); }

bool ReadyWatch::add(TCPsocket socket, Uint32 token) {
  if (!mechanism->set.add(socket)) {
    SDL_SetError("SDLNet_TCP_AddSocket: the set is full");
    return false;
  }
  mechanism->members.push_back({socket, token});
  return true;
}

void ReadyWatch::remove(TCPsocket socket) {
  mechanism->set.remove(socket);
  std::vector<Member>& members = mechanism->members;
  const auto member = std::find_if(members.begin(), members.end(),
                                   [socket](const Member& m) { return m.socket == socket; });
  if (member == members.end()) return;
  *member = members.back();
  members.pop_back();
}

// The set's select marks each member it found readable; the marks are taken
// here, so that one that is read without SDL_net is not handed over again.
bool ReadyWatch::wait(Uint32 timeoutMs) {
  readyTokens.clear();
  const int count = mechanism->set.check(timeoutMs);
  if (count < 0) {
    SDL_SetError("SDLNet_CheckSockets: select failed");
    return false;
  }
  const std::vector<Member>& members = mechanism->members;
  const std::size_t size = members.size();
  std::size_t seen = 0;
  for (; seen < size && readyTokens.size() < kMostReadyPerWait; ++seen) {
    const Member& member = members[(mechanism->next + seen) % size];
    if (SocketSet::takeReady(member.socket)) readyTokens.push_back(member.token);
  }
  if (size > 0) mechanism->next = (mechanism->next + seen) % size;
  return true;
}
