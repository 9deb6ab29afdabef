// The two records of the opening X11 connection-setup exchange, and their
// wire encoding. A client's 16-bit fields, and those of the reply to it,
// travel in the order its first byte announces: high byte first after 'B',
// low byte first after 'l' and after any other byte a peer may send.
#pragma once

#include <cstddef>

#include "SDL_types.h"

constexpr int kClientPrefixSize = 12;
constexpr int kReplyPrefixSize = 8;
constexpr Uint16 kX11MajorVersion = 11;
// The longest reason a reply can carry, its length being one byte, and
// the largest reply: its prefix and that reason padded to 4 bytes.
constexpr std::size_t kMaxReasonBytes = 255;
constexpr std::size_t kMaxReplySize = kReplyPrefixSize + (kMaxReasonBytes + 3) / 4 * 4;

// What a client sends first.
struct xConnClientPrefix {
  Uint8 byteOrder;
  Uint16 majorVersion;
  Uint16 minorVersion;
  Uint16 nbytesAuthProto;
  Uint16 nbytesAuthString;
};

// The fixed part of the server's answer; the reason text and its pad follow.
struct xConnSetupPrefix {
  Uint8 success;
  Uint8 lengthReason;
  Uint16 majorVersion;
  Uint16 minorVersion;
  Uint16 length;
};

enum class WireOrder { LowByteFirst, HighByteFirst };

// The order of the 16-bit fields of a client that sent `byteOrder` first.
WireOrder wireOrderOf(Uint8 byteOrder);

// Reads the fields in the order that the first byte announces.
xConnClientPrefix decodeClientPrefix(const Uint8 (&bytes)[kClientPrefixSize]);

void encodeSetupPrefix(const xConnSetupPrefix& prefix, WireOrder order,
                       Uint8 (&bytes)[kReplyPrefixSize]);

// A failed-setup prefix with no reason yet.
xConnSetupPrefix failedSetupPrefix();

// Records a reason of `reasonBytes` bytes: its length modulo 256 and the
// length, in 4-byte units, of the padded reason that follows the prefix.
void setFailureReason(xConnSetupPrefix& prefix, std::size_t reasonBytes);

// Zero bytes that pad a reason of `lengthReason` bytes to a 4-byte boundary.
int reasonPadSize(Uint8 lengthReason);

// A failed-setup reply whole, as it goes out: its prefix, the reason and
// the reason's pad.
struct FailedSetupReply {
  Uint8 bytes[kMaxReplySize];
  int size;
};

// The reply that refuses, in `order`, with at most kMaxReasonBytes of
// `reason`.
FailedSetupReply encodeFailedSetupReply(const char* reason, WireOrder order);

// Bytes of authorization data that follow the prefix: the protocol name and
// the data whose lengths it announces, each padded to a 4-byte boundary.
int authorizationSize(const xConnClientPrefix& prefix);
