// The session thread's first stage: the channel's buffers, the relay connection,
// the hello and the relay's one-byte replies, the clear nonce exchange and the
// session keys. It hands over a keyed channel and a wiped invitationKey.
#include "session/app_state.h"
#include "session/end_reasons.h"
#include "session/relay_hello_wire.h"
#include "session/session.h"

#include <cstdlib>
#include <cstring>

// Until a viewer arrives; the host's status promises 3 minutes.
constexpr int ViewerWaitMilliseconds = 185000;
constexpr int HandshakeMilliseconds = 10000;

static int AllocateChannelBuffers() {
  // Teardown frees whichever of the two was allocated.
  appState.channel.plainBuffer = (unsigned char*)malloc(MaxMessageLength);
  if (appState.channel.plainBuffer == nullptr) return 0;
  appState.channel.wireBuffer = (unsigned char*)malloc(WireBufferSize);
  return appState.channel.wireBuffer != nullptr;
}

// Magic "LVS1", the relay's role byte (numbered the other way round from appState.role), RoomId.
static int SendRelayHello() {
  RoomId room;
  if (!ComputeRoomId(&room)) return 0;
  static_assert(sizeof(room.bytes) == RelayRoomIdLength, "the hello carries the whole RoomId");
  unsigned char hello[RelayHelloLength];
  WriteRelayHello(hello, appState.role == RoleHost ? RelayRoleHost : RelayRoleViewer, room.bytes);
  return SendAll(appState.channel.socket, hello, sizeof(hello));
}

// Only the one byte expected at this point is accepted.
static int ReadRelayReply(unsigned char expected) {
  unsigned char reply = 0;
  return ReceiveExactly(appState.channel.socket, &reply, 1) && reply == expected;
}

static int AwaitPairing() {
  if (appState.role == RoleHost) {
    if (!ReadRelayReply(RelayWaiting)) return 0;
    PostSessionState(InvitationShown, "Invitation ready for 3 minutes");
    SetSocketTimeouts(appState.channel.socket, ViewerWaitMilliseconds);
  }
  if (!ReadRelayReply(RelayPaired)) return 0;
  SetSocketTimeouts(appState.channel.socket, HandshakeMilliseconds);
  return 1;
}

// Each end sends its own nonce before it reads the peer's, so neither waits for the other.
static int ExchangeNonces(KeyDerivationBlock* block) {
  int ownOffset = appState.role == RoleHost ? HostNonceOffset : ViewerNonceOffset;
  int peerOffset = appState.role == RoleHost ? ViewerNonceOffset : HostNonceOffset;
  unsigned char* own = block->bytes + ownOffset;
  if (BCryptGenRandom(nullptr, own, SessionNonceSize, BCRYPT_USE_SYSTEM_PREFERRED_RNG) < 0) return 0;
  if (!SendAll(appState.channel.socket, own, SessionNonceSize)) return 0;
  return ReceiveExactly(appState.channel.socket, block->bytes + peerOffset, SessionNonceSize);
}

static int KeyChannelWithPeer() {
  KeyDerivationBlock block = {};
  if (!ExchangeNonces(&block)) return 0;
  return DeriveSessionKeys(&block);
}

const char* RunRelayHandshake() {
  if (!AllocateChannelBuffers()) return EndOutOfMemory;
  if (!ConnectToRelay()) return EndRelayUnavailable;
  if (!SendRelayHello()) return EndInvitationRefused;
  if (!AwaitPairing()) return EndInvitationRefused;
  if (!KeyChannelWithPeer()) return EndInvitationRefused;
  return nullptr;
}
