// Loopback socket pairs for channel tests.
#include "tests/support/winsock_loopback_pair.h"

// Builds TCP connections over loopback inside one process and moves exact numbers of raw bytes
// through them. StartWinsock must succeed before the other functions can work. OpenLoopbackPair
// connects to a listener from ListenOnFreePort and sets time-outs on both ends, so the blocking
// transfers fail instead of waiting forever. Sockets handed out are the caller's to close.
int StartWinsock() {
  WSADATA data;
  return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

static void SetTestSocketOptions(SOCKET socket) {
  DWORD timeout = 30000;
  setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, (const char*)&timeout, sizeof(timeout));
  setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, (const char*)&timeout, sizeof(timeout));
  BOOL noDelay = TRUE;
  setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, (const char*)&noDelay, sizeof(noDelay));
}

SOCKET ListenOnFreePort(uint16_t* port) {
  SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (listener == INVALID_SOCKET) return INVALID_SOCKET;
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int size = sizeof(address);
  // The zeroed address asks for port 0, which makes bind pick a free one; getsockname then reads
  // back which port it was.
  if (bind(listener, (sockaddr*)&address, sizeof(address)) != 0 || listen(listener, 4) != 0 ||
      getsockname(listener, (sockaddr*)&address, &size) != 0) {
    closesocket(listener);
    return INVALID_SOCKET;
  }
  *port = ntohs(address.sin_port);
  return listener;
}

int OpenLoopbackPair(LoopbackPair* pair) {
  pair->local = INVALID_SOCKET;
  pair->peer = INVALID_SOCKET;
  uint16_t port = 0;
  SOCKET listener = ListenOnFreePort(&port);
  if (listener == INVALID_SOCKET) return 0;
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  pair->local = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  // The listener's backlog completes the connection before accept is called, so a single thread
  // can do both in turn.
  if (pair->local != INVALID_SOCKET && connect(pair->local, (sockaddr*)&address, sizeof(address)) == 0)
    pair->peer = accept(listener, nullptr, nullptr);
  closesocket(listener);
  // Catches a failure of socket, connect or accept alike, as peer is only set when all three
  // worked.
  if (pair->peer == INVALID_SOCKET) {
    CloseLoopbackPair(pair);
    return 0;
  }
  SetTestSocketOptions(pair->local);
  SetTestSocketOptions(pair->peer);
  return 1;
}

void CloseLoopbackPair(LoopbackPair* pair) {
  if (pair->local != INVALID_SOCKET) closesocket(pair->local);
  if (pair->peer != INVALID_SOCKET) closesocket(pair->peer);
  // Resetting both handles makes a second close do nothing, rather than close a handle that may
  // have been reused.
  pair->local = INVALID_SOCKET;
  pair->peer = INVALID_SOCKET;
}

int SendRaw(SOCKET socket, const unsigned char* bytes, int count) {
  int done = 0;
  while (done < count) {
    // send may take only part of the data: if 4 of 10 bytes go, the next round sends 6 from offset
    // 4.
    int sent = send(socket, (const char*)bytes + done, count - done, 0);
    if (sent <= 0) return 0;
    done += sent;
  }
  return 1;
}

int ReceiveRaw(SOCKET socket, unsigned char* bytes, int count) {
  int done = 0;
  while (done < count) {
    int got = recv(socket, (char*)bytes + done, count - done, 0);
    // 0 means the other side closed and a negative value an error or time-out. Bytes received
    // before that stay in the buffer, but the transfer counts as failed.
    if (got <= 0) return 0;
    done += got;
  }
  return 1;
}

int PeerHasClosed(SOCKET socket) {
  char byte;
  // Blocks until data, a close or an error. Waiting data gives 1 and loses that byte; a time-out
  // gives a negative value, so it does not count as a close.
  return recv(socket, &byte, 1, 0) == 0;
}

int AwaitEverythingRead(SOCKET socket, int milliseconds) {
  ULONGLONG limit = GetTickCount64() + (ULONGLONG)milliseconds;
  for (;;) {
    u_long unread = 0;
    // FIONREAD counts waiting bytes without taking them, so the reader is not disturbed. It also
    // reports 0 before anything has arrived, so call this only once the bytes are there.
    if (ioctlsocket(socket, FIONREAD, &unread) != 0) return 0;
    if (unread == 0) return 1;
    if (GetTickCount64() > limit) return 0;
    Sleep(1);
  }
}
