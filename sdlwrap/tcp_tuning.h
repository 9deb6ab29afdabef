// What the server asks of the system's TCP beyond what SDL_net sets.
#pragma once

#include "SDL_net.h"

// SDL_net listens with a queue of 5, so a burst of clients has its
// handshakes dropped and retried seconds later: this raises the queue of
// the listening socket `listener` on `port` to the system maximum. It also
// corks the listener, which every accepted socket inherits: the sends of a
// reply are then held and leave together with the connection's FIN, as one
// segment, instead of one segment each and a FIN of their own. Where the
// platform lacks either, it does without. It also checks, on the listener,
// how SDL_net's socket record holds the system's socket, which the two
// calls below need.
void deepenQueueAndCorkReplies(TCPsocket listener, Uint16 port);

// Sends at once what an accepted socket holds, with its FIN: the sending
// side is shut down, the receiving side stays open. For a peer that has
// sent, or may still send, more than is read: closing its socket would
// reset the connection and throw away a reply not yet delivered. False
// where that cannot be done.
bool endReplyNow(TCPsocket client);

// How many bytes have arrived on an accepted socket and are not yet read,
// asked of the system without waiting on a socket set; -1 where it cannot
// be asked so.
int unreadBytes(TCPsocket client);

// Linux only: the descriptor of an accepted or listening socket, for the
// calls that SDL_net does not make; -1 where the record's layout could not
// be checked.
int descriptorOf(TCPsocket socket);
