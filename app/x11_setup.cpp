#include "app/x11_setup.h"

#include <algorithm>
#include <cstring>

namespace {

// The byte with which a client announces that its 16-bit fields travel
// high byte first.
constexpr Uint8 kHighByteFirstMark = 'B';

// The one place where byte order is applied, in both directions.
Uint16 read16(const Uint8* bytes, WireOrder order) {
  // Index of the high byte; the low one is at 1 - high. Bytes 00 0B read as 11 high byte first,
  // else as 2816.
  const int high = order == WireOrder::HighByteFirst ? 0 : 1;
  return static_cast<Uint16>((bytes[high] << 8) | bytes[1 - high]);
}

void write16(Uint16 value, WireOrder order, Uint8* bytes) {
  const int high = order == WireOrder::HighByteFirst ? 0 : 1;
  bytes[high] = static_cast<Uint8>(value >> 8);
  bytes[1 - high] = static_cast<Uint8>(value & 0xFF);
}

int paddedTo4(int bytes) { return (bytes + 3) / 4 * 4; }

}  // namespace

WireOrder wireOrderOf(Uint8 byteOrder) {
  return byteOrder == kHighByteFirstMark ? WireOrder::HighByteFirst : WireOrder::LowByteFirst;
}

xConnClientPrefix decodeClientPrefix(const Uint8 (&bytes)[kClientPrefixSize]) {
  const WireOrder order = wireOrderOf(bytes[0]);
  xConnClientPrefix prefix;
  prefix.byteOrder = bytes[0];
  prefix.majorVersion = read16(bytes + 2, order);
  prefix.minorVersion = read16(bytes + 4, order);
  prefix.nbytesAuthProto = read16(bytes + 6, order);
  prefix.nbytesAuthString = read16(bytes + 8, order);
  return prefix;
}

void encodeSetupPrefix(const xConnSetupPrefix& prefix, WireOrder order,
                       Uint8 (&bytes)[kReplyPrefixSize]) {
  bytes[0] = prefix.success;
  bytes[1] = prefix.lengthReason;
  write16(prefix.majorVersion, order, bytes + 2);
  write16(prefix.minorVersion, order, bytes + 4);
  write16(prefix.length, order, bytes + 6);
}

xConnSetupPrefix failedSetupPrefix() { return xConnSetupPrefix{0, 0, kX11MajorVersion, 0, 0}; }

void setFailureReason(xConnSetupPrefix& prefix, std::size_t reasonBytes) {
  prefix.lengthReason = static_cast<Uint8>(reasonBytes & 0xFF);
  // Computed from the stored byte, so both lengths agree: 5 gives (5 + 3) / 4 = 2 units.
  prefix.length = static_cast<Uint16>((prefix.lengthReason + 3) / 4);
}

// The outer remainder turns 4 into 0: a length of 8 needs no pad, 5 needs 3.
int reasonPadSize(Uint8 lengthReason) { return (4 - lengthReason % 4) % 4; }

FailedSetupReply encodeFailedSetupReply(const char* reason, WireOrder order) {
  const std::size_t reasonBytes = std::min(std::strlen(reason), kMaxReasonBytes);
  xConnSetupPrefix prefix = failedSetupPrefix();
  setFailureReason(prefix, reasonBytes);
  Uint8 prefixBytes[kReplyPrefixSize];
  encodeSetupPrefix(prefix, order, prefixBytes);
  FailedSetupReply reply = {};
  std::memcpy(reply.bytes, prefixBytes, kReplyPrefixSize);
  std::memcpy(reply.bytes + kReplyPrefixSize, reason, reasonBytes);
  reply.size =
      static_cast<int>(kReplyPrefixSize + reasonBytes) + reasonPadSize(prefix.lengthReason);
  return reply;
}

int authorizationSize(const xConnClientPrefix& prefix) {
  return paddedTo4(prefix.nbytesAuthProto) + paddedTo4(prefix.nbytesAuthString);
}
