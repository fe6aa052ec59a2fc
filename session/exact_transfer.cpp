// Blocking transfers of an exact byte count on the session socket, which the
// relay handshake and the sealed channel both read and write through.
#include "session/secure_channel.h"

// The send time-out is for a connection that takes nothing any more, not for
// a long frame on a slow link: each send call hands over at most this much,
// so the time-out runs afresh for every part the link takes.
constexpr uint32_t SendPartBytes = 65536;

int SendAll(SOCKET socket, const unsigned char* bytes, uint32_t count) {
  uint32_t done = 0;
  while (done < count) {
    uint32_t part = count - done < SendPartBytes ? count - done : SendPartBytes;
    int sent = send(socket, (const char*)bytes + done, (int)part, 0);
    if (sent <= 0) return 0;
    done += (uint32_t)sent;
  }
  return 1;
}

int ReceiveExactly(SOCKET socket, unsigned char* bytes, uint32_t count) {
  uint32_t done = 0;
  while (done < count) {
    int got = recv(socket, (char*)bytes + done, (int)(count - done), 0);
    if (got <= 0) return 0;
    done += (uint32_t)got;
  }
  return 1;
}
