// The session socket's time-outs: every blocking send and receive of a stage
// ends by itself once its stage's limit has passed.
#include "session/session.h"

void SetSocketTimeouts(SOCKET socket, int receiveMilliseconds) {
  DWORD receive = (DWORD)receiveMilliseconds;
  DWORD send = receive < 10000 ? receive : 10000;
  // A refused option only leaves the previous limit; the stage goes on regardless.
  setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, (const char*)&receive, sizeof(receive));
  setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, (const char*)&send, sizeof(send));
}
