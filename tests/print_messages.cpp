// Writes the message table as one hex-encoded text per line, so that the
// tests of the running server know every reason it may send.
#include <cstdio>

#include "app/refusal_messages.h"

int main() {
  for (int i = 0; refusalMessages[i] != nullptr; ++i) {
    for (const char* c = refusalMessages[i]; *c != '\0'; ++c) {
      std::printf("%02x", static_cast<unsigned char>(*c));
    }
    std::printf("\n");
  }
  return 0;
}
