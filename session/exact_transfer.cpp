// Blocking transfers of an exact byte count on the session socket, which the
// relay handshake and the sealed channel both read and write through.
#include "session/secure_channel.h"

int SendAll(SOCKET socket, const unsigned char* bytes, uint32_t count) {
  uint32_t done = 0;
  while (done < count) {
    int sent = send(socket, (const char*)bytes + done, (int)(count - done), 0);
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
