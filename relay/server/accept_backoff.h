// Accepting when descriptors run out: the connection waiting at a listener is accepted
// on the spare descriptor and closed, so the listener does not stay readable and spin
// the loop; if even that fails, both listeners pause until a descriptor is freed or a
// short time passes. The condition is logged when it starts and when it ends.
#pragma once
#include <cstdint>

#include "relay/server/server.h"

// accept4 on listenFd failed with EMFILE or ENFILE.
void BackOffAccepting(RelayServer* server, int listenFd);

// An accept succeeded: the condition, if any, is over.
void NoteAcceptWorked(RelayServer* server);

// A descriptor was closed: paused listeners are watched again.
void NoteDescriptorFreed(RelayServer* server);

// Watches paused listeners again once their time is up.
void ResumeAcceptingWhenDue(RelayServer* server);

// When paused listeners are due to be watched again (UINT64_MAX when nothing is paused).
uint64_t AcceptResumeMs(const RelayServer* server);
