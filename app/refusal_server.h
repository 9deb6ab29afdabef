// The serving loop. One thread waits at once on the listener and on every
// client that has yet to send its prefix or to close: each client is
// refused once its prefix is whole, one refusal at a time, so that no
// silent, slow or streaming peer holds up another.
//
// Each wake has three handlers, in turn: the clients found ready, the
// newcomers on the listener, and those whose time ran out. What a step
// does with one client is app/client.h's; the room only holds them.
#pragma once

#include "app/client.h"
#include "app/log.h"
#include "app/waiting_room.h"
#include "sdl/tcp_socket.h"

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
  // Whether the loop goes on after a failed wait.
  bool rideOutWaitFailure(Uint32 now);
  void serveWake(Uint32 now);
  void serveReady(Uint32 now);
  void acceptClients(Uint32 now);
  void dismissExpired(Uint32 now);
  void admit(const Client& client, Uint32 now);
  void admitUnwatched(Client client, Uint32 now);
  void sendOff(Client client, Uint32 now);

  TcpSocket& listener;
  WaitingRoom room;
  const ClientExchange exchange;
  bool ready;
  RepeatedFailure acceptFailures{"Couldn't accept a client: accept: "};
  RepeatedFailure waitFailures{"Couldn't wait for clients, trying again: "};
  // Whether the waits fail, and since when.
  bool waitFailing = false;
  Uint32 waitFailingSince = 0;
};
