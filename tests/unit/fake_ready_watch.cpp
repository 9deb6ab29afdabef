// Stands in for the serving loop's wait: it logs its calls among the fake
// SDL's, and each wait reports the tokens of the sockets that the script
// names as ready.
#include <array>

#include "native/ready_watch.h"
#include "tests/unit/fake_sdl.h"

namespace {

// The token that each fake socket is watched under, kUnwatched for none.
constexpr Uint32 kUnwatched = 0xFFFFFFFFu;
std::array<Uint32, fake::kSockets> tokens;

int number(TCPsocket socket) {
  for (int n = 0; n < fake::kSockets; ++n) {
    if (fake::socket(n) == socket) return n;
  }
  return -1;
}

}  // namespace

struct ReadyWatch::Mechanism {
  bool open;
};

ReadyWatch::ReadyWatch() : mechanism(new Mechanism{fake::script().watchOpens}) {
  fake::calls().push_back("watch open");
  tokens.fill(kUnwatched);
}

ReadyWatch::~ReadyWatch() = default;

int ReadyWatch::ownDescriptors() { return 0; }

bool ReadyWatch::isOpen() const { return mechanism->open; }

bool ReadyWatch::add(TCPsocket socket, Uint32 token) {
  fake::calls().push_back("watch add " + fake::name(socket));
  if (!fake::script().watchAdds) return false;
  tokens.at(static_cast<std::size_t>(number(socket))) = token;
  return true;
}

void ReadyWatch::remove(Uint32 token) {
  for (int n = 0; n < fake::kSockets; ++n) {
    if (tokens.at(static_cast<std::size_t>(n)) == token) {
      fake::calls().push_back("watch remove " + fake::name(fake::socket(n)));
      tokens.at(static_cast<std::size_t>(n)) = kUnwatched;
    }
  }
}

bool ReadyWatch::wait(Uint32 timeoutMs) {
  fake::calls().push_back("watch wait " + std::to_string(timeoutMs));
  readyTokens.clear();
  for (int n : fake::script().readySockets) readyTokens.push_back(tokens.at(n));
  leftReady = fake::script().waitLeavesReady;
  return fake::script().watchWaits;
}
