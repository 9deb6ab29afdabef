// The socket calls' names for what the socket code of both systems needs.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

using NativeSocket = int;
using OptionLength = socklen_t;
constexpr int kShutSending = SHUT_WR;
