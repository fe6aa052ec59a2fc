// Ending a connection from a thread other than the one that may sit in a
// blocking send or receive on it: the sharing stage's two threads, and
// RequestStop on the UI thread.
#include "session/secure_channel.h"

void ShutDownSharedSocket(SOCKET socket) {
  shutdown(socket, SD_BOTH);
  CancelIoEx((HANDLE)socket, NULL);
}
