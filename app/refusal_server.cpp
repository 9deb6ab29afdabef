#include "app/refusal_server.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "app/log.h"
#include "app/refusal_messages.h"
#include "app/stop_signal.h"
#include "sdlwrap/monotonic_clock.h"

namespace {

using Stage = WaitingRoom::Stage;
using Waiter = WaitingRoom::Waiter;

// The longest one wait goes on before the stop flag is looked at again: it
// bounds both the idle cost and the time to stop.
constexpr Uint32 kWaitSliceMs = kStopCheckMs;
// Clients accepted in a row before those already waiting are looked at
// again: under a flood the listener's queue is never empty.
constexpr int kAcceptBatch = 64;
// What a client sends beyond its prefix is read this many bytes at a time
// at the most, once for each wake, so that no sender, however fast, holds
// up the loop: one receive's worth.
constexpr int kDiscardChunk = SystemSocket::kMostReceived;
// How long a wait that fails for want of memory is tried again before the
// loop gives up, for its supervisor to start it anew.
constexpr Uint32 kWaitMayFailForMs = 5000;

void closeWaiter(const Waiter& waiter) { SDLNet_TCP_Close(waiter.socket); }

// A refused client that lingers, its time renewed from its reply at `now`.
Waiter lingering(TCPsocket client, Uint32 now) { return {client, Stage::Closing, now, {}, 0}; }

// Reads away at most one chunk of what a peer sent; false at its end of
// stream or an error.
bool discardChunk(TCPsocket client) {
  Uint8 scratch[kDiscardChunk];
  const int got = SystemSocket(client).receiveNow(scratch, kDiscardChunk);
  return got > 0 || got == SystemSocket::kNothingYet;
}

// Every message's reply, made once rather than for each client: for each
// message in turn, low byte first and then high, as replyTo finds them.
std::vector<FailedSetupReply> encodeReplies(int messageCount) {
  std::vector<FailedSetupReply> replies;
  for (int index = 0; index < messageCount; ++index) {
    for (const WireOrder order : {WireOrder::LowByteFirst, WireOrder::HighByteFirst})
      replies.push_back(encodeFailedSetupReply(refusalMessages[index], order));
  }
  return replies;
}

}  // namespace

RefusalServer::RefusalServer(TcpSocket& listener, int capacity, int messageCount)
    : listener(listener),
      room(capacity),
      messageCount(messageCount),
      replies(encodeReplies(messageCount)),
      ready(room.isAllocated() && room.watch(listener)) {}

bool RefusalServer::run() {
  bool serving = true;
  while (serving && !stopRequested()) {
    if (room.wait(kWaitSliceMs)) {
      waitFailing = false;
      serveWake(monotonicMs());
    } else {
      serving = rideOutWaitFailure(monotonicMs());
    }
  }
  // The port is free for the next server at once, however many still wait:
  // each close of a waiter costs the kernel the connection's teardown.
  listener.close();
  room.dropAll(closeWaiter);
  return serving;
}

// A wait that failed for want of memory is tried again after a pause, with
// a line, for as long as kWaitMayFailForMs; any other failure, or one that
// lasts, ends the loop. False to end it.
bool RefusalServer::rideOutWaitFailure(Uint32 now) {
  if (!waitFailing) waitFailingSince = now;
  waitFailing = true;
  if (!room.waitFailedForNow() || now - waitFailingSince >= kWaitMayFailForMs) return false;
  waitFailures.report(now, SDL_GetError());
  flushLog();
  SDL_Delay(kWaitSliceMs);
  return true;
}

void RefusalServer::serveWake(Uint32 now) {
  room.serveReady([&](Waiter& waiter) { return serveWaiter(waiter, now); }, closeWaiter);
  if (room.isListenerReady()) acceptClients(now);
  room.dropExpired(now, [&](Waiter waiter) { leave(waiter); });
  flushLog();
}

void RefusalServer::acceptClients(Uint32 now) {
  bool tookAny = false;
  for (int tried = 0; tried < kAcceptBatch; ++tried) {
    TCPsocket client = listener.accept();
    if (client != nullptr) {
      take(client, now);
      tookAny = true;
      continue;
    }
    // Nothing taken: the queue is empty, or the accept failed. A queue that
    // a newcomer filled since the accept is looked at in the next wake.
    const AcceptFailure failure = lastAcceptFailure();
    if (failure.nothingQueued || !SystemSocket(listener.raw()).readableNow()) return;
    acceptFailures.report(now, failure.text);
    // The one still queued is kept out for want of a descriptor or of
    // memory: the longest waiter makes room for it; with nobody waiting the
    // loop backs off rather than spinning. Any other failure was the
    // peer's, one that reset before its accept, which Windows drops with
    // the failure: the next is tried.
    if (!failure.wantsResources) continue;
    Waiter longest;
    if (!room.takeLongest(longest)) break;
    leave(longest);
  }
  // A whole batch that took nobody, or a failure with nobody to make room:
  // it lasts, and the loop backs off rather than spinning.
  if (!tookAny) SDL_Delay(kWaitSliceMs);
}

// Under load a client's prefix is there at its accept: it is refused at
// once and waits only if it lingers.
void RefusalServer::take(TCPsocket client, Uint32 now) {
  SystemSocket(client).readWithoutWaiting();
  Waiter waiter{client, Stage::Prefix, now, {}, 0};
  switch (readPrefix(waiter)) {
    case Next::Wait:
      admit(waiter);
      break;
    case Next::Linger:
      admit(lingering(client, now));
      break;
    case Next::Close:
      SDLNet_TCP_Close(client);
      break;
  }
}

// One the watch cannot take (out of epoll's watches, say) would never be
// found ready: it leaves at once rather than at its time, and says why.
void RefusalServer::admit(const Waiter& waiter) {
  if (room.admit(waiter, [this](Waiter dropped) { leave(dropped); })) return;
  queueSdlFailure("Couldn't watch a client: %s\n");
  // Its prefix may have come since its accept's read.
  Waiter unwatched = waiter;
  depart(unwatched, true);
}

// A waiter has something to read: more of its prefix, or what it sends
// after its reply. False once it is to be closed. Its time runs from its
// admission until its reply, however its prefix comes.
bool RefusalServer::serveWaiter(Waiter& waiter, Uint32 now) {
  if (waiter.stage == Stage::Closing) return discardChunk(waiter.socket);
  switch (readPrefix(waiter)) {
    case Next::Wait:
      return true;
    case Next::Linger:
      waiter = lingering(waiter.socket, now);
      return true;
    case Next::Close:
      break;
  }
  return false;
}

// A waiter that must go, for room or at its time, is refused if its prefix
// has come whole meanwhile; one still short of it is logged so, and closed.
// Only a wait that handed over a full batch may have left its bytes unread:
// otherwise they have been read, and a flood's every peer would pay a read.
void RefusalServer::leave(Waiter& waiter) { depart(waiter, room.mayHaveLeftReady()); }

// `unread` says that what the waiter sent may not have been read yet.
void RefusalServer::depart(Waiter& waiter, bool unread) {
  if (waiter.stage == Stage::Prefix && (!unread || readPrefix(waiter) == Next::Wait)) {
    queueLogLine("bytes < sizeof(clauth)\n");
  }
  closeWaiter(waiter);
}

// Reads what has arrived of the prefix, and whatever came behind it, one
// chunk at the most. A peer that closes, or fails, short of the prefix is
// logged as one that fell short.
RefusalServer::Next RefusalServer::readPrefix(Waiter& waiter) {
  Uint8 arrived[kDiscardChunk];
  const int got = SystemSocket(waiter.socket).receiveNow(arrived, kDiscardChunk);
  if (got == SystemSocket::kNothingYet) return Next::Wait;
  if (got <= 0) {
    queueLogLine("bytes < sizeof(clauth)\n");
    return Next::Close;
  }
  const int taken = std::min(got, kClientPrefixSize - waiter.prefixBytes);
  std::memcpy(waiter.prefix + waiter.prefixBytes, arrived, static_cast<std::size_t>(taken));
  waiter.prefixBytes = static_cast<Uint8>(waiter.prefixBytes + taken);
  if (waiter.prefixBytes < kClientPrefixSize) return Next::Wait;
  return refuse(waiter.socket, waiter.prefix, got - taken, got == kDiscardChunk);
}

// Logs the prefix and sends the refusal, then at once shuts the sending
// side, which sends the reply and its FIN together: whatever the peer does
// next, no close and no reset can come ahead of them. `beyond` bytes came
// behind the prefix in the read that completed it, and `more` says that
// read was full, so more may be there. A peer that has sent exactly what
// it announced is closed at once; one that may still send (announced
// bytes on their way, bytes it never announced, or more than one read
// took) lingers, and is read until it closes in turn, so that its bytes
// meet an open socket rather than a reset that could throw away a reply
// not yet delivered.
RefusalServer::Next RefusalServer::refuse(TCPsocket client,
                                          const Uint8 (&clauth)[kClientPrefixSize], int beyond,
                                          bool more) {
  const xConnClientPrefix prefix = decodeClientPrefix(clauth);
  queueClientPrefix(prefix);
  // Prefix, text and pad go out in one send; a peer that has gone away
  // makes it fail, which changes nothing for the next client.
  const FailedSetupReply& reply =
      replyTo(std::rand() % messageCount, wireOrderOf(prefix.byteOrder));
  SDLNet_TCP_Send(client, reply.bytes, reply.size);
  if (!SystemSocket(client).endSending()) return Next::Close;
  return !more && beyond == authorizationSize(prefix) ? Next::Close : Next::Linger;
}
