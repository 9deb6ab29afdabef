// The one wait of the serving loop: the sockets it watches for something
// to read (bytes or an end of stream), each under a token that its owner
// chooses, and after each wait the tokens of those that turned readable.
//
// Each way of waiting is one source file, which the build chooses
// (XREFUSE_WAIT): epoll on the sockets' own descriptors (Linux), so that a
// wake costs what is ready, not what is watched, and no descriptor number
// is out of its reach; or poll over every socket watched, any number of
// them (Windows' WSAPoll, and poll(2) on Linux for its tests).
#pragma once

#include <memory>
#include <vector>

#include "SDL_net.h"

class ReadyWatch {
 public:
  ReadyWatch();
  ~ReadyWatch();
  ReadyWatch(const ReadyWatch&) = delete;
  ReadyWatch& operator=(const ReadyWatch&) = delete;

  // Whether the wait came up; if not, SDL_GetError says why.
  bool isOpen() const;
  // Watches `socket` under `token`, a small number that names it to its
  // owner, such as the index of its record: the poll keeps its own index
  // by token. False, with SDL_GetError saying why, when `socket` cannot be
  // watched.
  bool add(TCPsocket socket, Uint32 token);
  // Stops watching the socket added under `token`, before it is closed; a
  // token not watched is let be.
  void remove(Uint32 token);
  // The descriptors that the watch itself holds.
  static int ownDescriptors();
  // The most clients the watch is to hold at once, whatever the limits
  // allow: no bound where a wake costs what is ready; where it looks at
  // every socket, a room that a flood of 2,000 peers a second keeps full
  // within half a core.
  static int mostWatched();
  // The most tokens one wait hands over. Those left ready are handed over
  // at a later one, so that a wake's work is bounded however many are
  // ready.
  static constexpr int kMostReadyPerWait = 256;
  // Waits up to `timeoutMs` for a watched socket to turn readable; a signal
  // may end the wait early. Afterwards ready() holds the tokens of those
  // that are readable, each once, until the next wait. False, with
  // SDL_GetError naming the call and its error, when the wait failed other
  // than by a signal.
  bool wait(Uint32 timeoutMs);
  const std::vector<Uint32>& ready() const { return readyTokens; }
  // Whether the last wait may have left readable sockets that it did not
  // hand over: those are handed over at a later wait.
  bool mayHaveLeftReady() const { return leftReady; }
  // Whether the last wait that failed did so for want of memory, which
  // the system documents as passing (poll's ENOMEM, WSAPoll's WSAENOBUFS):
  // the wait may be tried again.
  bool failedForNow() const { return failureMayPass; }

 private:
  // The chosen way's own state.
  struct Mechanism;
  std::unique_ptr<Mechanism> mechanism;
  std::vector<Uint32> readyTokens;
  bool leftReady = false;
  bool failureMayPass = false;
};
