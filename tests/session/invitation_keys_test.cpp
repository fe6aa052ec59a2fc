// The invitation as HMAC key: room identifier and session keys. Known answers
// come from Python's hmac module for the invitation and nonces below.
#include "session/app_state.h"
#include "session/invitation_text.h"
#include "session/session.h"
#include "tests/session/hex.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

const char Invitation[] = "23456789ABCDEFGHJKLMNPQRST";
const char RoomMac[] = "fa97b4193ed70bea0772edaeacf2eb33589d152a70a62e425a4acb729756d2e9";
const char HostToViewerKey[] = "40583e8adce23f81a4b7c4f40a909222e6493911427ef81319e748dbb7d1f529";
const char ViewerToHostKey[] = "d63f00b42346b68bcbcb1c04d1eac2f85b9eb52464d0d0d4b4a29319868f03c1";

std::vector<unsigned char> KeyBytes(const unsigned char key[32]) {
  return std::vector<unsigned char>(key, key + 32);
}

// Host nonce 01..10, viewer nonce 11..20.
KeyDerivationBlock FixedNonces() {
  KeyDerivationBlock block = {};
  for (int i = 0; i < SessionNonceSize; i++) {
    block.bytes[HostNonceOffset + i] = (unsigned char)(1 + i);
    block.bytes[ViewerNonceOffset + i] = (unsigned char)(0x11 + i);
  }
  return block;
}

class InvitationKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    memcpy(appState.invitationText, Invitation, sizeof(Invitation));
    ResetSessionState(1);
  }
};

TEST_F(InvitationKeysTest, HmacInvitationKeysWithTheTwentySixSymbolsOnly) {
  appState.invitationKey[26] = 'X';  // not part of the key
  unsigned char mac[32];
  ASSERT_EQ(HmacInvitation(Bytes("LVS1 room").data(), 9, mac), 1);
  EXPECT_EQ(KeyBytes(mac), FromHex(RoomMac));
}

TEST_F(InvitationKeysTest, RoomIdIsTheFirstHalfOfTheRoomMac) {
  RoomId room;
  ASSERT_EQ(ComputeRoomId(&room), 1);
  std::vector<unsigned char> expected = FromHex(RoomMac);
  expected.resize(16);
  EXPECT_EQ(std::vector<unsigned char>(room.bytes, room.bytes + 16), expected);
}

TEST_F(InvitationKeysTest, EachRoleStoresEachDirectionsKeyInItsSlot) {
  struct Case {
    int role;
    const char* sendKey;
    const char* recvKey;
    unsigned char lastLabel;
  } cases[] = {{1, HostToViewerKey, ViewerToHostKey, 'V'}, {0, ViewerToHostKey, HostToViewerKey, 'H'}};
  for (const Case& c : cases) {
    ResetSessionState(c.role);
    KeyDerivationBlock block = FixedNonces();
    ASSERT_EQ(DeriveSessionKeys(&block), 1) << c.role;
    EXPECT_EQ(KeyBytes(appState.channel.sendKey), FromHex(c.sendKey)) << c.role;
    EXPECT_EQ(KeyBytes(appState.channel.recvKey), FromHex(c.recvKey)) << c.role;
    EXPECT_EQ(block.bytes[KeyLabelOffset], c.lastLabel);
    EXPECT_EQ(KeyBytes(FixedNonces().bytes + 1), KeyBytes(block.bytes + 1)) << "nonces must stay in place";
  }
}

TEST_F(InvitationKeysTest, DerivationWipesTheKeyCopy) {
  KeyDerivationBlock block = FixedNonces();
  ASSERT_EQ(DeriveSessionKeys(&block), 1);
  EXPECT_EQ(std::vector<unsigned char>(appState.invitationKey, appState.invitationKey + 27),
            std::vector<unsigned char>(27, 0));
}

TEST(SessionKeyAgreement, MintedInvitationGivesBothEndsTheSameRoomAndKeys) {
  ASSERT_EQ(MintInvitation(), 1);
  KeyDerivationBlock block = {};
  ASSERT_GE(BCryptGenRandom(nullptr, block.bytes + 1, 32, BCRYPT_USE_SYSTEM_PREFERRED_RNG), 0);

  ResetSessionState(1);
  RoomId hostRoom;
  ASSERT_EQ(ComputeRoomId(&hostRoom), 1);
  KeyDerivationBlock hostBlock = block;
  ASSERT_EQ(DeriveSessionKeys(&hostBlock), 1);
  SecureChannel host = appState.channel;

  ResetSessionState(0);
  RoomId viewerRoom;
  ASSERT_EQ(ComputeRoomId(&viewerRoom), 1);
  KeyDerivationBlock viewerBlock = block;
  ASSERT_EQ(DeriveSessionKeys(&viewerBlock), 1);
  SecureChannel viewer = appState.channel;

  EXPECT_EQ(memcmp(hostRoom.bytes, viewerRoom.bytes, 16), 0);
  EXPECT_EQ(KeyBytes(host.sendKey), KeyBytes(viewer.recvKey));
  EXPECT_EQ(KeyBytes(host.recvKey), KeyBytes(viewer.sendKey));
  EXPECT_NE(KeyBytes(host.sendKey), KeyBytes(host.recvKey));
}

}  // namespace
