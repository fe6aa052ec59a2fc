// Accepting when descriptors run out: the connection waiting at a listener is accepted
// on the spare descriptor and closed, so the listener does not stay readable and spin
// the loop; if even that fails, both listeners pause until a descriptor is freed or a
// short time passes. The condition is logged when it starts and when it ends.
#pragma once
#include <cstdint>

struct AcceptBackoff {
  uint8_t exhausted;  // descriptors ran out and no accept has succeeded since
  uint8_t paused;     // the listeners are off the poller
  uint64_t shed;      // connections closed unserved since it started
  uint64_t retryMs;   // when paused listeners are watched again
};

struct RelayServer;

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
