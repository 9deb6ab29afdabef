// A client's whole life, from its accept to its close: the states it goes
// through, the step each wake takes with it, and its end.
//
//   AwaitingPrefix ──prefix whole──▶ refused ─┬─ nothing more to come ──▶ end
//        │                                    └─ may still send: Refused,
//        │                                       read until it closes or
//        │                                       its time runs out ──▶ end
//        └─ closes short of it, or must leave still short: FellShort ──▶ end
//
// A refused client that may still send lingers because closing a socket
// with bytes unread resets the connection, and a reset can throw away a
// reply that has not yet been delivered.
#pragma once

#include <vector>

#include "SDL_net.h"
#include "app/x11_setup.h"

enum class ClientState : Uint8 {
  AwaitingPrefix,  // accepted, its 12-byte prefix not yet all here
  Refused,         // its reply and FIN sent; it lingers while it may still send
  FellShort,       // ended short of its prefix: its end says so in the log
};

struct Client {
  TCPsocket socket;
  ClientState state;
  // What has arrived of its prefix: TCP keeps no message boundaries, so
  // the 12 bytes may come in pieces.
  Uint8 prefixBytes;
  Uint8 prefix[kClientPrefixSize];
};

// What becomes of a client after a step.
enum class Step {
  Stay,    // it goes on waiting, its time running as before
  Renew,   // it was just refused and lingers: its time runs anew from now
  Finish,  // nothing more is to come from it: it ends now
};

// The refusal every client gets, with each message's reply made once at
// the start rather than for each client.
class ClientExchange {
 public:
  explicit ClientExchange(int messageCount);
  ClientExchange(const ClientExchange&) = delete;
  ClientExchange& operator=(const ClientExchange&) = delete;

  // A client just accepted, with nothing read yet.
  static Client accepted(TCPsocket socket);
  // One wake's step: reads at most one receive's worth of what the client
  // sent, and refuses it once its prefix is whole.
  Step step(Client& client) const;
  // The step of a client that must leave, for room or at its time: one
  // still awaiting its prefix is read once more where `mayHaveSent` says
  // that its bytes may be there unread, and may be refused then. Renew
  // for one so refused that may still send, which lingers; Finish for all
  // the rest, one still short of its prefix marked FellShort.
  Step stepBeforeLeaving(Client& client, bool mayHaveSent) const;
  // Ends a client: the line of one that fell short, and its close. One
  // ended at a stop, still awaiting its prefix, gets no line.
  static void finish(const Client& client);

 private:
  Step readPrefix(Client& client) const;
  Step refuse(Client& client, int beyond, bool more) const;

  const int messageCount;
  // For each message in turn, low byte first and then high.
  const std::vector<FailedSetupReply> replies;
};
