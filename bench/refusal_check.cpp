/*
 * Checks a refusal's header and sizes first, then its padding, then its text against a table that
 * ends in a null pointer. readToEnd gathers the bytes such a check takes. No state is kept between
 * calls.
 */
#include "bench/refusal_check.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstring>

#include "app/refusal_messages.h"

namespace {

bool isTableText(const unsigned char* text, int length) {
  for (int i = 0; refusalMessages[i] != nullptr; ++i) {
    if (std::strlen(refusalMessages[i]) == static_cast<std::size_t>(length) &&
        std::memcmp(refusalMessages[i], text, length) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

sockaddr_in loopbackServer(int port) {
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(static_cast<uint16_t>(port));
  server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return server;
}

bool isWellFormedRefusal(const unsigned char* reply, int size, bool anyReason) {
  if (size < 8 || reply[0] != 0 || reply[2] != 11 || reply[3] != 0 || reply[4] != 0 ||
      reply[5] != 0) {
    return false;
  }
  const int lengthReason = reply[1];
  const int units = reply[6] | (reply[7] << 8);
  // A 5-byte text takes 2 units, so the size must be 16, with 3 zero pad bytes. This also keeps
  // the reads below inside the reply.
  if (size != 8 + 4 * units || units != (lengthReason + 3) / 4) return false;
  for (int i = 8 + lengthReason; i < size; ++i) {
    if (reply[i] != 0) return false;
  }
  return anyReason || isTableText(reply + 8, lengthReason);
}

int readToEnd(int fd, unsigned char (&reply)[kMaxReply + 1]) {
  int size = 0;
  ssize_t got;
  // A receive error ends the loop as a close does, keeping the bytes so far.
  while (size <= kMaxReply && (got = recv(fd, reply + size, kMaxReply + 1 - size, 0)) > 0) {
    size += static_cast<int>(got);
  }
  return size;
}
