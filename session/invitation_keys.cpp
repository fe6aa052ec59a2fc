// What the invitation keys: HMAC-SHA256 through CNG with the invitation as key,
// the room identifier and the two session keys.
#include "session/app_state.h"
#include "session/invitation_text.h"
#include "session/session.h"

int HmacSha256(const unsigned char* key, int keyLength, const unsigned char* message, int length,
               unsigned char output[32]) {
  if (keyLength < 0 || length < 0) return 0;
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, BCRYPT_ALG_HANDLE_HMAC_FLAG) <
      0)
    return 0;
  NTSTATUS status = BCryptHash(algorithm, const_cast<PUCHAR>(key), (ULONG)keyLength,
                               const_cast<PUCHAR>(message), (ULONG)length, output, 32);
  BCryptCloseAlgorithmProvider(algorithm, 0);
  return status >= 0;
}

int HmacInvitation(const unsigned char* message, int length, unsigned char output[32]) {
  return HmacSha256(appState.invitationKey, InvitationLength, message, length, output);
}

int ComputeRoomId(RoomId* room) {
  static const unsigned char label[9] = {'L', 'V', 'S', '1', ' ', 'r', 'o', 'o', 'm'};
  unsigned char mac[32];
  if (!HmacInvitation(label, sizeof(label), mac)) return 0;
  for (int i = 0; i < 16; i++) room->bytes[i] = mac[i];
  return 1;
}

static int DeriveKey(KeyDerivationBlock* block, unsigned char label, unsigned char key[32]) {
  block->bytes[KeyLabelOffset] = label;
  return HmacInvitation(block->bytes, sizeof(block->bytes), key);
}

int DeriveSessionKeys(KeyDerivationBlock* block) {
  SecureChannel* channel = &appState.channel;
  unsigned char sendLabel = appState.role == RoleHost ? 'H' : 'V';
  unsigned char recvLabel = appState.role == RoleHost ? 'V' : 'H';
  int ok = DeriveKey(block, sendLabel, channel->sendKey) && DeriveKey(block, recvLabel, channel->recvKey);
  SecureZeroMemory(appState.invitationKey, InvitationLength);
  return ok;
}
