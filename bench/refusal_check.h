// What the load tools share: the prefix an X11 client opens with, a
// connection to the server on loopback, and whether what it sent back is a
// well-formed refusal.
#pragma once

#include <netinet/in.h>

// A little-endian client of X11 11.0 that offers no authorization.
constexpr unsigned char kPrefix[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr int kMaxReply = 8 + 255 + 3;

// The server on 127.0.0.1 at `port`.
sockaddr_in loopbackServer(int port);

// A refusal: success 0, version 11.0, `length` units covering text and pad,
// and a text of the table unless `anyReason`, as a real X server gives.
bool isWellFormedRefusal(const unsigned char* reply, int size, bool anyReason);

// Reads until the peer closes, at most kMaxReply + 1 bytes; the bytes read.
int readToEnd(int fd, unsigned char (&reply)[kMaxReply + 1]);
