#include "app/client.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "app/log.h"
#include "app/refusal_messages.h"
#include "native/system_socket.h"

namespace {

// What a client sends is read this many bytes at a time at the most, once
// for each wake, so that no sender, however fast, holds up the loop: one
// receive's worth.
constexpr int kReadChunk = SystemSocket::kMostReceived;

std::vector<FailedSetupReply> encodeReplies(int messageCount) {
  std::vector<FailedSetupReply> replies;
  for (int index = 0; index < messageCount; ++index) {
    for (const WireOrder order : {WireOrder::LowByteFirst, WireOrder::HighByteFirst})
      replies.push_back(encodeFailedSetupReply(refusalMessages[index], order));
  }
  return replies;
}

// Reads away at most one chunk of what a refused peer sent.
Step discardChunk(const Client& client) {
  Uint8 scratch[kReadChunk];
  const int got = SystemSocket(client.socket).receiveNow(scratch, kReadChunk);
  return got > 0 || got == SystemSocket::kNothingYet ? Step::Stay : Step::Finish;
}

}  // namespace

ClientExchange::ClientExchange(int messageCount)
    : messageCount(messageCount), replies(encodeReplies(messageCount)) {}

// Under load a client's prefix is there at its accept: it is refused at
// once, and waits only if it lingers.
Client ClientExchange::accepted(TCPsocket socket) {
  SystemSocket(socket).readWithoutWaiting();
  return {socket, ClientState::AwaitingPrefix, 0, {}};
}

Step ClientExchange::step(Client& client) const {
  switch (client.state) {
    case ClientState::AwaitingPrefix:
      return readPrefix(client);
    case ClientState::Refused:
      return discardChunk(client);
    case ClientState::FellShort:
      break;
  }
  return Step::Finish;
}

// Only one that awaits its prefix has a last chance: a refused client's
// time has run out, or it gives up its place.
Step ClientExchange::stepBeforeLeaving(Client& client, bool mayHaveSent) const {
  if (client.state != ClientState::AwaitingPrefix) return Step::Finish;
  const Step last = mayHaveSent ? readPrefix(client) : Step::Stay;
  if (last == Step::Renew) return Step::Renew;
  if (client.state == ClientState::AwaitingPrefix) client.state = ClientState::FellShort;
  return Step::Finish;
}

void ClientExchange::finish(const Client& client) {
  if (client.state == ClientState::FellShort) queueLogLine("bytes < sizeof(clauth)\n");
  SDLNet_TCP_Close(client.socket);
}

// Reads what has arrived of the prefix, and whatever came behind it, one
// chunk at the most. A peer that closes, or fails, short of the prefix
// fell short.
Step ClientExchange::readPrefix(Client& client) const {
  Uint8 arrived[kReadChunk];
  const int got = SystemSocket(client.socket).receiveNow(arrived, kReadChunk);
  if (got == SystemSocket::kNothingYet) return Step::Stay;
  if (got <= 0) {
    client.state = ClientState::FellShort;
    return Step::Finish;
  }
  const int taken = std::min(got, kClientPrefixSize - client.prefixBytes);
  std::memcpy(client.prefix + client.prefixBytes, arrived, static_cast<std::size_t>(taken));
  client.prefixBytes = static_cast<Uint8>(client.prefixBytes + taken);
  if (client.prefixBytes < kClientPrefixSize) return Step::Stay;
  return refuse(client, got - taken, got == kReadChunk);
}

// Logs the prefix and sends the refusal, then at once shuts the sending
// side, which sends the reply and its FIN together: whatever the peer does
// next, no close and no reset can come ahead of them. `beyond` bytes came
// behind the prefix in the read that completed it, and `more` says that
// read was full, so more may be there. A peer that has sent exactly what
// it announced ends at once; one that may still send (announced bytes on
// their way, bytes it never announced, or more than one read took)
// lingers.
Step ClientExchange::refuse(Client& client, int beyond, bool more) const {
  client.state = ClientState::Refused;
  const xConnClientPrefix prefix = decodeClientPrefix(client.prefix);
  queueClientPrefix(prefix);
  // Prefix, text and pad go out in one send; a peer that has gone away
  // makes it fail, which changes nothing for the next client.
  const int index = std::rand() % messageCount;
  const FailedSetupReply& reply = replies[static_cast<std::size_t>(
      2 * index + (wireOrderOf(prefix.byteOrder) == WireOrder::HighByteFirst))];
  SDLNet_TCP_Send(client.socket, reply.bytes, reply.size);
  if (!SystemSocket(client.socket).endSending()) return Step::Finish;
  return !more && beyond == authorizationSize(prefix) ? Step::Finish : Step::Renew;
}
