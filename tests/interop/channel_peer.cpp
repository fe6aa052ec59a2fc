// The project's side of the interoperability test, run under Wine by a Linux
// test that speaks the same frames through OpenSSL.
//   channel_peer echo PORT: connects to 127.0.0.1:PORT, reads the key of the
//     frames it receives and then the key of the frames it sends (32 bytes each),
//     and answers every message with the same message until a receive fails.
//   channel_peer derive ROLE INVITATION HOSTNONCE VIEWERNONCE: prints RoomId,
//     sendKey and recvKey in hexadecimal, one per line, as that role derives them.
#include "session/app_state.h"
#include "session/invitation_text.h"
#include "session/secure_channel.h"
#include "session/session.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

static int ReadHex(const char* hex, unsigned char* out, int count) {
  if ((int)strlen(hex) != 2 * count) return 0;
  for (int i = 0; i < count; i++) {
    unsigned value = 0;
    if (sscanf(hex + 2 * i, "%2x", &value) != 1) return 0;
    out[i] = (unsigned char)value;
  }
  return 1;
}

static void PrintHex(const unsigned char* bytes, int count) {
  for (int i = 0; i < count; i++) printf("%02x", bytes[i]);
  printf("\n");
}

static int Derive(int argc, char** argv) {
  if (argc != 6) return 2;
  KeyDerivationBlock block = {};
  if (ParseInvitationText(argv[3], appState.invitationText) != 1) return 3;
  if (!ReadHex(argv[4], block.bytes + HostNonceOffset, SessionNonceSize)) return 3;
  if (!ReadHex(argv[5], block.bytes + ViewerNonceOffset, SessionNonceSize)) return 3;
  ResetSessionState(atoi(argv[2]));
  RoomId room;
  if (!ComputeRoomId(&room) || !DeriveSessionKeys(&block)) return 4;
  PrintHex(room.bytes, sizeof(room.bytes));
  PrintHex(appState.channel.sendKey, 32);
  PrintHex(appState.channel.recvKey, 32);
  return 0;
}

static SOCKET ConnectToTest(const char* port) {
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons((u_short)atoi(port));
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s != INVALID_SOCKET && connect(s, (sockaddr*)&address, sizeof(address)) != 0) {
    closesocket(s);
    return INVALID_SOCKET;
  }
  DWORD timeout = 120000;  // never outlive a test that went away
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, (const char*)&timeout, sizeof(timeout));
  return s;
}

static int ReceiveKeys(SOCKET s, SecureChannel* channel) {
  unsigned char keys[64];
  if (!ReceiveExactly(s, keys, sizeof(keys))) return 0;
  memcpy(channel->recvKey, keys, 32);
  memcpy(channel->sendKey, keys + 32, 32);
  return 1;
}

static int Echo(int argc, char** argv) {
  if (argc != 3) return 2;
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return 5;
  SecureChannel* channel = &appState.channel;
  channel->socket = ConnectToTest(argv[2]);
  if (channel->socket == INVALID_SOCKET || !ReceiveKeys(channel->socket, channel)) return 5;
  channel->plainBuffer = (unsigned char*)malloc(MaxMessageLength);
  channel->wireBuffer = (unsigned char*)malloc(WireBufferSize);
  if (channel->plainBuffer == nullptr || channel->wireBuffer == nullptr) return 6;
  for (;;) {
    uint32_t length = ReceiveSealed(channel, MaxMessageLength);
    if (length == 0 || !SendSealed(channel->plainBuffer, length)) break;
  }
  closesocket(channel->socket);
  return 0;
}

int main(int argc, char** argv) {
  if (argc >= 2 && strcmp(argv[1], "derive") == 0) return Derive(argc, argv);
  if (argc >= 2 && strcmp(argv[1], "echo") == 0) return Echo(argc, argv);
  return 2;
}
