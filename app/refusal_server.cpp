#include "app/refusal_server.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "app/log.h"
#include "app/refusal_messages.h"
#include "app/stop_signal.h"
#include "sdlwrap/monotonic_clock.h"
#include "sdlwrap/tcp_tuning.h"

namespace {

using Stage = WaitingRoom::Stage;
using Waiter = WaitingRoom::Waiter;

// The longest one wait goes on before the stop flag is looked at again: it
// bounds both the idle cost and the time to stop.
constexpr Uint32 kWaitSliceMs = kStopCheckMs;
// Clients accepted in a row before those already waiting are looked at
// again: under a flood the listener's queue is never empty.
constexpr int kAcceptBatch = 64;
// What a client sends beyond what it announced is read away this many
// bytes at a time, once for each wake, so that no sender, however fast,
// holds up the loop.
constexpr int kDiscardChunk = 4096;

void closeWaiter(const Waiter& waiter) { SDLNet_TCP_Close(waiter.socket); }

// A client that never delivered its prefix is logged as one that fell short.
void dropWaiter(const Waiter& waiter) {
  if (waiter.stage == Stage::Prefix) queueLogLine("bytes < sizeof(clauth)\n");
  closeWaiter(waiter);
}

// Reads away at most one chunk of what a peer sent; false at its end of
// stream or an error.
bool discardChunk(TCPsocket client) {
  Uint8 scratch[kDiscardChunk];
  return SDLNet_TCP_Recv(client, scratch, kDiscardChunk) > 0;
}

// Prefix, text and pad go out in one send, from one buffer; a peer that has
// gone away makes it fail, which changes nothing for the next client.
void sendRefusal(TCPsocket client, xConnSetupPrefix& reply, WireOrder order, const char* text) {
  const std::size_t textBytes = std::min(std::strlen(text), kMaxReasonBytes);
  setFailureReason(reply, textBytes);
  Uint8 prefixBytes[kReplyPrefixSize];
  encodeSetupPrefix(reply, order, prefixBytes);
  Uint8 wire[kMaxReplySize] = {};
  std::memcpy(wire, prefixBytes, kReplyPrefixSize);
  std::memcpy(wire + kReplyPrefixSize, text, textBytes);
  const std::size_t size = kReplyPrefixSize + textBytes + reasonPadSize(reply.lengthReason);
  SDLNet_TCP_Send(client, wire, static_cast<int>(size));
}

}  // namespace

RefusalServer::RefusalServer(TcpSocket& listener, int capacity, int messageCount)
    : listener(listener),
      room(capacity),
      probe(1),
      reply(failedSetupPrefix()),
      messageCount(messageCount),
      ready(room.isAllocated() && probe.isAllocated() && room.watch(listener)) {}

void RefusalServer::run() {
  while (!stopRequested()) {
    room.wait(kWaitSliceMs);
    const Uint32 now = monotonicMs();
    room.serveReady([&](Waiter& waiter) { return serveWaiter(waiter, now); }, closeWaiter);
    if (room.isListenerReady()) acceptClients(now);
    room.dropExpired(now, dropWaiter);
    flushLog();
  }
  // The port is free for the next server at once, however many still wait:
  // each close of a waiter costs the kernel the connection's teardown.
  listener.close();
  room.dropAll(closeWaiter);
}

void RefusalServer::acceptClients(Uint32 now) {
  for (int accepted = 0; accepted < kAcceptBatch; ++accepted) {
    TCPsocket client = listener.accept();
    if (client != nullptr) {
      take(client, now);
      continue;
    }
    if (accepted > 0) return;
    // The listener reported a client that the accept could not take (out
    // of descriptors, say): the longest waiter makes room for it, or, with
    // nobody waiting, the loop backs off rather than spinning.
    Waiter longest;
    if (room.takeLongest(longest)) {
      dropWaiter(longest);
    } else {
      SDL_Delay(kWaitSliceMs);
    }
    return;
  }
}

// Under load a client's prefix is there at its accept: it is refused at
// once and waits only if it lingers.
void RefusalServer::take(TCPsocket client, Uint32 now) {
  const int unread = unreadBytes(client);
  if (unread <= 0) {
    admit(client, Stage::Prefix, now);
  } else if (refuse(client, unread) == AfterReply::Linger) {
    admit(client, Stage::Closing, now);
  } else {
    SDLNet_TCP_Close(client);
  }
}

void RefusalServer::admit(TCPsocket client, Stage stage, Uint32 now) {
  Waiter dropped;
  if (room.admit(client, stage, now, dropped)) dropWaiter(dropped);
}

// A waiter has something to read: its prefix, or what it sends after its
// reply. False once it is to be closed.
bool RefusalServer::serveWaiter(Waiter& waiter, Uint32 now) {
  if (waiter.stage == Stage::Closing) return discardChunk(waiter.socket);
  if (refuse(waiter.socket, unreadBytes(waiter.socket)) == AfterReply::Close) return false;
  waiter = {waiter.socket, Stage::Closing, now};
  return true;
}

// One receive of the prefix: whatever falls short of it is not served.
// `unread` is what had arrived just before, or -1 where the system cannot
// say: counted once, it tells what follows the reply without asking again.
// A refused client that may still send lingers: its reply and FIN leave at
// once, and it is read until it closes in turn, so that bytes it sends
// later meet an open socket rather than a reset that would throw away the
// reply still on its way.
RefusalServer::AfterReply RefusalServer::refuse(TCPsocket client, int unread) {
  Uint8 clauth[kClientPrefixSize];
  const int got = SDLNet_TCP_Recv(client, clauth, kClientPrefixSize);
  if (got != kClientPrefixSize) {
    queueLogLine("bytes < sizeof(clauth)\n");
    return AfterReply::Close;
  }
  Arrivals arrived(unread, probe);
  arrived.took(got);
  const xConnClientPrefix prefix = decodeClientPrefix(clauth);
  queueClientPrefix(prefix);
  sendRefusal(client, reply, wireOrderOf(prefix.byteOrder),
              refusalMessages[std::rand() % messageCount]);
  if (readArrivedAuthorization(client, authorizationSize(prefix), arrived) == AfterReply::Close ||
      !endReplyNow(client)) {
    return AfterReply::Close;
  }
  // The bytes it sent with its prefix are read away now, one chunk at the
  // most, which spares most such peers a wake before their close.
  if (arrived.any(client)) discardChunk(client);
  return AfterReply::Linger;
}

// Whether bytes wait to be read: counted bytes not yet read, or else asked
// of the system. Where the system is asked for their count, an end of
// stream is not one of them; where the socket set is asked instead, it is.
bool RefusalServer::Arrivals::any(TCPsocket client) {
  if (count >= 0) return count > 0;
  const int unread = unreadBytes(client);
  return unread >= 0 ? unread > 0 : probe.waitReadable(client, 0);
}

// Closing a socket that still holds received data, or that receives more
// once closed, makes the system reset the connection and drop what of the
// reply is not yet delivered. So the announced authorization data that has
// already arrived is read away, without waiting for more and never past
// the announced amount. The client lingers when more is to come even so:
// announced bytes still on their way, or bytes it never announced.
RefusalServer::AfterReply RefusalServer::readArrivedAuthorization(TCPsocket client, int announced,
                                                                  Arrivals& arrived) {
  Uint8 scratch[kDiscardChunk];
  while (arrived.any(client)) {
    if (announced == 0) return AfterReply::Linger;
    const int got = SDLNet_TCP_Recv(client, scratch, std::min(announced, kDiscardChunk));
    if (got <= 0) return AfterReply::Close;
    announced -= got;
    arrived.took(got);
  }
  return announced > 0 ? AfterReply::Linger : AfterReply::Close;
}
