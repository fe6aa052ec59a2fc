// Ending the sharing connection from either of the two threads that use it:
// the other one may sit in a blocking send or receive on the same socket.
#include "screen/host_sharing.h"

void ShutDownSharedSocket(SOCKET socket) {
  shutdown(socket, SD_BOTH);
  CancelIoEx((HANDLE)socket, NULL);
}
