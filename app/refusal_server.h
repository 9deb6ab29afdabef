// The serving loop. One thread waits at once on the listener and on every
// client that has yet to send its prefix or to close: each client is
// refused as its prefix arrives, one refusal at a time, so that no silent,
// slow or streaming peer holds up another.
#pragma once

#include "app/waiting_room.h"
#include "app/x11_setup.h"
#include "sdlwrap/socket_set.h"
#include "sdlwrap/tcp_socket.h"

class RefusalServer {
 public:
  // Waits on at most `capacity` clients beside `listener`.
  RefusalServer(TcpSocket& listener, int capacity, int messageCount);
  RefusalServer(const RefusalServer&) = delete;
  RefusalServer& operator=(const RefusalServer&) = delete;

  // Whether the socket sets came up and the listener is watched.
  bool isReady() const { return ready; }
  // Serves until a stop is requested, then closes the listener and every
  // waiting client.
  void run();

 private:
  // What becomes of a client once its reply has left.
  enum class AfterReply {
    Close,   // nothing more is to come: closed at once
    Linger,  // its FIN sent; read until it closes or its time runs out
  };

  // The bytes of one client that have arrived and are not yet read: as
  // counted once, or, where the system cannot count them (-1), asked of
  // it, or of the probe, each time.
  class Arrivals {
   public:
    Arrivals(int count, SocketSet& probe) : count(count), probe(probe) {}
    bool any(TCPsocket client);
    void took(int bytes) {
      if (count >= 0) count = bytes < count ? count - bytes : 0;
    }

   private:
    int count;
    SocketSet& probe;
  };

  void acceptClients(Uint32 now);
  void take(TCPsocket client, Uint32 now);
  void admit(TCPsocket client, WaitingRoom::Stage stage, Uint32 now);
  bool serveWaiter(WaitingRoom::Waiter& waiter, Uint32 now);
  AfterReply refuse(TCPsocket client, int unread);
  AfterReply readArrivedAuthorization(TCPsocket client, int announced, Arrivals& arrived);

  TcpSocket& listener;
  WaitingRoom room;
  // Watches one client alone, where the system cannot be asked whether
  // bytes have arrived.
  SocketSet probe;
  xConnSetupPrefix reply;
  const int messageCount;
  bool ready;
};
