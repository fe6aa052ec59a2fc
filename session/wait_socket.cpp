// The short readiness wait that session loops use between blocking calls.
#include "session/secure_channel.h"

int WaitSocket(SOCKET socket, int mode, int milliseconds) {
  fd_set ready;
  FD_ZERO(&ready);
  FD_SET(socket, &ready);
  fd_set failed = ready;
  timeval limit;
  limit.tv_sec = milliseconds / 1000;
  limit.tv_usec = (milliseconds % 1000) * 1000;
  int count = select(0, mode == 0 ? &ready : nullptr, mode == 0 ? nullptr : &ready, &failed, &limit);
  if (count <= 0) return count;
  // A refused non-blocking connect shows here, not in the write set.
  if (FD_ISSET(socket, &failed)) return -1;
  return count;
}
