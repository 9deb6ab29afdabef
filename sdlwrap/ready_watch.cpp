#include "sdlwrap/ready_watch.h"

#ifdef _WIN32

#include <winsock2.h>

#include <algorithm>

ReadyWatch::ReadyWatch(int capacity) : set(capacity) {
  members.reserve(static_cast<std::size_t>(capacity));
  readyTokens.reserve(static_cast<std::size_t>(capacity));
}

ReadyWatch::~ReadyWatch() = default;

bool ReadyWatch::isOpen() const { return set.isAllocated(); }

bool ReadyWatch::add(TCPsocket socket, Uint32 token) {
  if (!set.add(socket)) return false;
  members.push_back({socket, token});
  return true;
}

void ReadyWatch::remove(TCPsocket socket) {
  set.remove(socket);
  const auto member = std::find_if(members.begin(), members.end(),
                                   [socket](const Member& m) { return m.socket == socket; });
  if (member == members.end()) return;
  *member = members.back();
  members.pop_back();
}

// SDL_net marks each socket that its select found readable, until it is
// read or accepted from; the marks of the members are the ready list.
bool ReadyWatch::wait(Uint32 timeoutMs) {
  readyTokens.clear();
  const int count = set.check(timeoutMs);
  if (count < 0) {
    SDL_SetError("SDLNet_CheckSockets: Winsock error %d", WSAGetLastError());
    return false;
  }
  for (const Member& member : members) {
    if (SocketSet::isReady(member.socket)) readyTokens.push_back(member.token);
  }
  return true;
}

#else

#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sdlwrap/tcp_tuning.h"

ReadyWatch::ReadyWatch(int capacity) : epollDescriptor(epoll_create1(EPOLL_CLOEXEC)) {
  (void)capacity;  // epoll has no fixed size
  if (epollDescriptor < 0) SDL_SetError("epoll_create1: %s", std::strerror(errno));
  readyTokens.reserve(kMostReadyPerWait);
}

ReadyWatch::~ReadyWatch() {
  if (epollDescriptor >= 0) close(epollDescriptor);
}

bool ReadyWatch::isOpen() const { return epollDescriptor >= 0; }

bool ReadyWatch::add(TCPsocket socket, Uint32 token) {
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u32 = token;
  const int descriptor = SystemSocket(socket).descriptor();
  if (epoll_ctl(epollDescriptor, EPOLL_CTL_ADD, descriptor, &event) == 0) return true;
  SDL_SetError("epoll_ctl: %s", std::strerror(errno));
  return false;
}

// A descriptor leaves every epoll set at its close, as long as no copy of
// it is open; SDL_net makes none.
void ReadyWatch::remove(TCPsocket) {}

// epoll puts the sockets it reports at the back of its list, so that each
// ready one gets its turn however many are ready.
bool ReadyWatch::wait(Uint32 timeoutMs) {
  readyTokens.clear();
  epoll_event events[kMostReadyPerWait];
  int count = epoll_wait(epollDescriptor, events, kMostReadyPerWait, static_cast<int>(timeoutMs));
  // A signal (a stop, say) ends the wait, not the wake: what is ready then
  // is still served.
  if (count < 0 && errno == EINTR)
    count = epoll_wait(epollDescriptor, events, kMostReadyPerWait, 0);
  if (count < 0 && errno != EINTR) {
    SDL_SetError("epoll_wait: %s", std::strerror(errno));
    return false;
  }
  for (int i = 0; i < count; ++i) readyTokens.push_back(events[i].data.u32);
  return true;
}

#endif
