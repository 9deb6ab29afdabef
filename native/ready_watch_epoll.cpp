// The wait as epoll on the sockets' own descriptors.
#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "native/ready_watch.h"
#include "native/system_socket.h"

struct ReadyWatch::Mechanism {
  int epollDescriptor;
};

ReadyWatch::ReadyWatch() : mechanism(new Mechanism{epoll_create1(EPOLL_CLOEXEC)}) {
  if (mechanism->epollDescriptor < 0) SDL_SetError("epoll_create1: %s", std::strerror(errno));
  readyTokens.reserve(kMostReadyPerWait);
}

ReadyWatch::~ReadyWatch() {
  if (mechanism->epollDescriptor >= 0) close(mechanism->epollDescriptor);
}

// The epoll instance is a descriptor.
int ReadyWatch::ownDescriptors() { return 1; }

// A wake costs what is ready, not what waits.
int ReadyWatch::mostWatched() { return INT_MAX; }

bool ReadyWatch::isOpen() const { return mechanism->epollDescriptor >= 0; }

bool ReadyWatch::add(TCPsocket socket, Uint32 token) {
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u32 = token;
  const int descriptor = static_cast<int>(SystemSocket(socket).native());
  if (epoll_ctl(mechanism->epollDescriptor, EPOLL_CTL_ADD, descriptor, &event) == 0) return true;
  SDL_SetError("epoll_ctl: %s", std::strerror(errno));
  return false;
}

// A descriptor leaves every epoll set at its close, as long as no copy of
// it is open; SDL_net makes none.
void ReadyWatch::remove(Uint32) {}

// epoll puts the sockets it reports at the back of its list, so that each
// ready one gets its turn however many are ready.
bool ReadyWatch::wait(Uint32 timeoutMs) {
  readyTokens.clear();
  leftReady = false;
  epoll_event events[kMostReadyPerWait];
  const int epoll = mechanism->epollDescriptor;
  int count = epoll_wait(epoll, events, kMostReadyPerWait, static_cast<int>(timeoutMs));
  // A signal (a stop, say) ends the wait, not the wake: what is ready then
  // is still served.
  if (count < 0 && errno == EINTR) count = epoll_wait(epoll, events, kMostReadyPerWait, 0);
  if (count < 0 && errno != EINTR) {
    failureMayPass = errno == ENOMEM;
    SDL_SetError("epoll_wait: %s", std::strerror(errno));
    return false;
  }
  for (int i = 0; i < count; ++i) readyTokens.push_back(events[i].data.u32);
  // epoll tells no more than it was given room for.
  leftReady = count == kMostReadyPerWait;
  return true;
}
