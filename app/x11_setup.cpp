#include "app/x11_setup.h"

namespace {

Uint16 readLe16(const Uint8* bytes) { return static_cast<Uint16>(bytes[0] | (bytes[1] << 8)); }

int paddedTo4(int bytes) { return (bytes + 3) / 4 * 4; }

void writeLe16(Uint16 value, Uint8* bytes) {
  bytes[0] = static_cast<Uint8>(value & 0xFF);
  bytes[1] = static_cast<Uint8>(value >> 8);
}

}  // namespace

xConnClientPrefix decodeClientPrefix(const Uint8 (&bytes)[kClientPrefixSize]) {
  xConnClientPrefix prefix;
  prefix.byteOrder = bytes[0];
  prefix.majorVersion = readLe16(bytes + 2);
  prefix.minorVersion = readLe16(bytes + 4);
  prefix.nbytesAuthProto = readLe16(bytes + 6);
  prefix.nbytesAuthString = readLe16(bytes + 8);
  return prefix;
}

void encodeSetupPrefix(const xConnSetupPrefix& prefix, Uint8 (&bytes)[kReplyPrefixSize]) {
  bytes[0] = prefix.success;
  bytes[1] = prefix.lengthReason;
  writeLe16(prefix.majorVersion, bytes + 2);
  writeLe16(prefix.minorVersion, bytes + 4);
  writeLe16(prefix.length, bytes + 6);
}

xConnSetupPrefix failedSetupPrefix() { return xConnSetupPrefix{0, 0, kX11MajorVersion, 0, 0}; }

void setFailureReason(xConnSetupPrefix& prefix, std::size_t reasonBytes) {
  prefix.lengthReason = static_cast<Uint8>(reasonBytes & 0xFF);
  prefix.length = static_cast<Uint16>((prefix.lengthReason + 3) / 4);
}

int reasonPadSize(Uint8 lengthReason) { return (4 - lengthReason % 4) % 4; }

int authorizationSize(const xConnClientPrefix& prefix) {
  return paddedTo4(prefix.nbytesAuthProto) + paddedTo4(prefix.nbytesAuthString);
}
