// The serving loop. One thread waits at once on the listener and on every
// client that has yet to send its prefix or to close: each client is
// refused once its prefix is whole, one refusal at a time, so that no
// silent, slow or streaming peer holds up another.
#pragma once

#include <vector>

#include "app/log.h"
#include "app/waiting_room.h"
#include "app/x11_setup.h"
#include "sdlwrap/tcp_socket.h"
#include "sdlwrap/tcp_tuning.h"

class RefusalServer {
 public:
  // Waits on at most `capacity` clients beside `listener`, which
  // tuneListener has tuned.
  RefusalServer(TcpSocket& listener, int capacity, int messageCount);
  RefusalServer(const RefusalServer&) = delete;
  RefusalServer& operator=(const RefusalServer&) = delete;

  // Whether the wait came up and the listener is watched.
  bool isReady() const { return ready; }
  // Serves until a stop is requested, then closes the listener and every
  // waiting client. False when it ended because the wait failed; then
  // SDL_GetError says why.
  bool run();

 private:
  using Waiter = WaitingRoom::Waiter;

  // What becomes of a client after each step of its exchange.
  enum class Next {
    Wait,    // its prefix is not yet whole: it waits for the rest
    Linger,  // refused, its FIN sent; read until it closes or its time runs out
    Close,   // nothing more is to come: closed at once
  };

  // Whether the loop goes on after a failed wait.
  bool rideOutWaitFailure(Uint32 now);
  // One wake's work: the ready waiters, newcomers, those whose time ran out.
  void serveWake(Uint32 now);
  void acceptClients(Uint32 now);
  void take(TCPsocket client, Uint32 now);
  void admit(const Waiter& waiter);
  bool serveWaiter(Waiter& waiter, Uint32 now);
  void leave(Waiter& waiter);
  void depart(Waiter& waiter, bool unread);
  Next readPrefix(Waiter& waiter);
  Next refuse(TCPsocket client, const Uint8 (&clauth)[kClientPrefixSize], int beyond, bool more);
  // The reply with the message at `index`, in `order`.
  const FailedSetupReply& replyTo(int index, WireOrder order) const {
    return replies[static_cast<std::size_t>(2 * index + (order == WireOrder::HighByteFirst))];
  }

  TcpSocket& listener;
  WaitingRoom room;
  const int messageCount;
  const std::vector<FailedSetupReply> replies;
  bool ready;
  RepeatedFailure acceptFailures{"Couldn't accept a client: accept: "};
  RepeatedFailure waitFailures{"Couldn't wait for clients, trying again: "};
  // Whether the waits fail, and since when.
  bool waitFailing = false;
  Uint32 waitFailingSince = 0;
};
