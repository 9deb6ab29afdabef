// Winsock's names for what the socket code of both systems needs.
#pragma once

#include <winsock2.h>

using NativeSocket = SOCKET;
using OptionLength = int;
constexpr int kShutSending = SD_SEND;
