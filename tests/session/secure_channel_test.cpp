// The sealed channel over a real connected TCP pair on loopback. The peer end is
// driven by hand: frames it sends are sealed with AesGcmTransform (checked against
// published vectors) and frames it receives are read raw and opened the same way.
#include "session/app_state.h"
#include "session/secure_channel.h"
#include "tests/support/keyed_channel.h"
#include "tests/support/winsock_loopback_pair.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

constexpr size_t GuardSize = 64;
constexpr unsigned char GuardByte = 0xA5;

Bytes Pattern(size_t length, unsigned seed) {
  Bytes bytes(length);
  for (size_t i = 0; i < length; i++) bytes[i] = (unsigned char)(i * 131 + seed + (i >> 11));
  return bytes;
}

Bytes Nonce(uint64_t counter) {
  Bytes nonce(12, 0);
  for (int i = 0; i < 8; i++) nonce[11 - i] = (unsigned char)(counter >> (8 * i));
  return nonce;
}

Bytes Header(uint32_t length) {
  return {(unsigned char)length, (unsigned char)(length >> 8), (unsigned char)(length >> 16),
          (unsigned char)(length >> 24)};
}

class ChannelTest : public ::testing::Test {
 protected:
  LoopbackPair pair = {INVALID_SOCKET, INVALID_SOCKET};
  SecureChannel peer = {};
  Bytes localPlain = Bytes(MaxMessageLength + GuardSize, GuardByte);
  Bytes localWire = Bytes(WireBufferSize + GuardSize, GuardByte);
  Bytes peerPlain = Bytes(MaxMessageLength + GuardSize, GuardByte);
  Bytes peerWire = Bytes(WireBufferSize + GuardSize, GuardByte);

  void SetUp() override {
    ASSERT_EQ(StartWinsock(), 1);
    ASSERT_EQ(OpenLoopbackPair(&pair), 1);
    SecureChannel& channel = appState.channel;
    channel = {};
    channel.socket = pair.local;
    KeyChannelPair(&channel, &peer, 0);
    channel.plainBuffer = localPlain.data();
    channel.wireBuffer = localWire.data();
    peer.socket = pair.peer;
    peer.plainBuffer = peerPlain.data();
    peer.wireBuffer = peerWire.data();
  }

  void TearDown() override {
    CloseLoopbackPair(&pair);
    appState.channel = {};
    appState.channel.socket = INVALID_SOCKET;
  }

  static bool GuardIntact(const Bytes& buffer, size_t used) {
    for (size_t i = used; i < buffer.size(); i++)
      if (buffer[i] != GuardByte) return false;
    return true;
  }

  // A frame as the peer would seal it toward the local end.
  Bytes SealTowardLocal(const Bytes& message, uint64_t counter) {
    Bytes frame = Header((uint32_t)message.size());
    frame.resize(message.size() + SealedFrameOverhead);
    Bytes nonce = Nonce(counter);
    EXPECT_EQ(
        AesGcmTransform(1, peer.sendKey, nonce.data(), message.data(), (int)message.size(), frame.data() + 4),
        1);
    return frame;
  }

  // Reads one raw frame of the given message length at the peer and opens it by hand.
  Bytes OpenAtPeer(uint32_t length, uint64_t counter) {
    Bytes frame(length + SealedFrameOverhead);
    if (!ReceiveRaw(pair.peer, frame.data(), (int)frame.size())) return {};
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 4), Header(length));
    Bytes plain(length);
    Bytes nonce = Nonce(counter);
    if (!AesGcmTransform(0, peer.recvKey, nonce.data(), frame.data() + 4, (int)length, plain.data()))
      return {};
    return plain;
  }

  void SendFromPeer(const Bytes& bytes) { ASSERT_EQ(SendRaw(pair.peer, bytes.data(), (int)bytes.size()), 1); }

  // 1 when exactly these bytes are the next ones waiting at the local end.
  bool LocalReadsNext(const Bytes& expected) {
    Bytes got(expected.size());
    return ReceiveRaw(pair.local, got.data(), (int)got.size()) && got == expected;
  }
};

TEST_F(ChannelTest, MessagesOfEverySizeRoundTripInOrder) {
  const uint32_t lengths[] = {1, 2, 8, 17, 4096, 65536 + 7, 1000000};
  int sent = 0;
  std::thread sender([&] {
    for (uint32_t length : lengths) sent += SendSealed(Pattern(length, length).data(), length);
  });
  for (uint32_t length : lengths) {
    ASSERT_EQ(ReceiveSealed(&peer, MaxMessageLength), length);
    EXPECT_EQ(memcmp(peer.plainBuffer, Pattern(length, length).data(), length), 0) << length;
  }
  sender.join();
  EXPECT_EQ(sent, 7);
  EXPECT_EQ(appState.channel.sendCounter, 7u);
  EXPECT_EQ(peer.recvCounter, 7u);
}

TEST_F(ChannelTest, LargestMessageFillsTheWireBufferExactly) {
  Bytes message = Pattern(MaxMessageLength, 3);
  int sent = 0;
  std::thread sender([&] {
    sent = SendSealed(message.data(), MaxMessageLength);
    shutdown(pair.local, SD_SEND);
  });
  Bytes opened = OpenAtPeer(MaxMessageLength, 0);
  sender.join();
  EXPECT_EQ(sent, 1);
  EXPECT_TRUE(opened == message);
  EXPECT_TRUE(PeerHasClosed(pair.peer)) << "the frame must be exactly 2,888,213 bytes";
  EXPECT_TRUE(GuardIntact(localWire, WireBufferSize));
}

TEST_F(ChannelTest, LargestMessageIsReceivedWithinTheBuffers) {
  Bytes message = Pattern(MaxMessageLength, 9);
  Bytes frame = SealTowardLocal(message, 0);
  std::thread sender([&] { SendFromPeer(frame); });
  EXPECT_EQ(ReceiveSealed(&appState.channel, MaxMessageLength), MaxMessageLength);
  sender.join();
  EXPECT_EQ(memcmp(localPlain.data(), message.data(), MaxMessageLength), 0);
  EXPECT_TRUE(GuardIntact(localPlain, MaxMessageLength));
  EXPECT_TRUE(GuardIntact(localWire, WireBufferSize));
}

TEST_F(ChannelTest, SendRefusesBadLengthsWithoutSendingOrSpendingACounter) {
  Bytes large(MaxMessageLength + 1, 7);
  for (uint32_t length : {0u, MaxMessageLength + 1}) {
    EXPECT_EQ(SendSealed(large.data(), length), 0) << length;
    EXPECT_EQ(appState.channel.sendCounter, 0u) << length;
  }
  Bytes one = {0x42};
  ASSERT_EQ(SendSealed(one.data(), 1), 1);
  EXPECT_EQ(OpenAtPeer(1, 0), one) << "the first bytes on the wire must be the first valid frame";
}

TEST_F(ChannelTest, ReceiveRefusesBadHeadersAfterReadingOnlyFourBytes) {
  struct Case {
    Bytes header;
    uint32_t maxLength;
  } cases[] = {
      {{0, 0, 0, 0}, MaxMessageLength},
      {{9, 0, 0, 0}, 8},
      {{2, 0, 0, 0}, 1},
      {{3, 0, 0, 0}, 2},
      {Header(MaxMessageLength + 1), MaxMessageLength},
      {{0, 0, 0, 1}, MaxMessageLength},  // byte 3 set: at least 16,777,216
      {{1, 0, 0, 1}, 0xFFFFFFFF},
      {{0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFFFFFF},
  };
  const Bytes after = {'n', 'e', 'x', 't', 0, 1, 2, 3};
  for (const Case& c : cases) {
    Bytes bytes = c.header;
    bytes.insert(bytes.end(), after.begin(), after.end());
    SendFromPeer(bytes);
    EXPECT_EQ(ReceiveSealed(&appState.channel, c.maxLength), 0u) << c.maxLength;
    EXPECT_EQ(appState.channel.recvCounter, 0u) << c.maxLength;
    EXPECT_TRUE(LocalReadsNext(after)) << c.maxLength;
  }
}

TEST_F(ChannelTest, ReceiveRefusesOneAlteredBitInCiphertextOrTag) {
  const Bytes message = Pattern(32, 5);
  const size_t positions[] = {4, 4 + 31, 4 + 32, 4 + 47};  // first and last byte of ciphertext and of tag
  for (size_t position : positions) {
    for (int bit : {0, 7}) {
      appState.channel.recvCounter = 0;
      memset(localPlain.data(), 0x5A, 32);
      Bytes frame = SealTowardLocal(message, 0);
      frame[position] ^= (unsigned char)(1 << bit);
      SendFromPeer(frame);
      EXPECT_EQ(ReceiveSealed(&appState.channel, MaxMessageLength), 0u) << position << ":" << bit;
      EXPECT_EQ(appState.channel.recvCounter, 1u);
      EXPECT_EQ(Bytes(localPlain.begin(), localPlain.begin() + 32), Bytes(32, 0))
          << "no unverified plaintext";
    }
  }
}

TEST_F(ChannelTest, FirstNoncesAreZeroThenOneInEachDirection) {
  Bytes first = {1, 2, 3};
  Bytes second = {4, 5};
  ASSERT_EQ(SendSealed(first.data(), 3), 1);
  ASSERT_EQ(SendSealed(second.data(), 2), 1);
  EXPECT_EQ(OpenAtPeer(3, 0), first);
  EXPECT_EQ(OpenAtPeer(2, 1), second);

  SendFromPeer(SealTowardLocal(first, 0));
  SendFromPeer(SealTowardLocal(second, 1));
  EXPECT_EQ(ReceiveSealed(&appState.channel, 8), 3u);
  EXPECT_EQ(Bytes(localPlain.begin(), localPlain.begin() + 3), first);
  EXPECT_EQ(ReceiveSealed(&appState.channel, 8), 2u);
  EXPECT_EQ(Bytes(localPlain.begin(), localPlain.begin() + 2), second);
}

TEST_F(ChannelTest, FrameSealedForAnotherCounterIsRefused) {
  SendFromPeer(SealTowardLocal({1, 2, 3}, 1));
  EXPECT_EQ(ReceiveSealed(&appState.channel, 8), 0u);
}

TEST_F(ChannelTest, PeerWritingOneByteAtATimeIsGathered) {
  Bytes frames = SealTowardLocal(Pattern(40, 1), 0);
  Bytes next = SealTowardLocal(Pattern(3, 2), 1);
  frames.insert(frames.end(), next.begin(), next.end());
  std::thread trickle([&] {
    for (unsigned char byte : frames) {
      if (!SendRaw(pair.peer, &byte, 1)) return;
      Sleep(1);
    }
  });
  EXPECT_EQ(ReceiveSealed(&appState.channel, MaxMessageLength), 40u);
  EXPECT_EQ(Bytes(localPlain.begin(), localPlain.begin() + 40), Pattern(40, 1));
  EXPECT_EQ(ReceiveSealed(&appState.channel, MaxMessageLength), 3u);
  EXPECT_EQ(Bytes(localPlain.begin(), localPlain.begin() + 3), Pattern(3, 2));
  trickle.join();
}

TEST_F(ChannelTest, ConnectionClosedInsideAFrameFailsTheReceive) {
  Bytes frame = SealTowardLocal(Pattern(30, 4), 0);
  for (size_t cut : {size_t(0), size_t(2), size_t(4), size_t(20), frame.size() - 1}) {
    LoopbackPair fresh;
    ASSERT_EQ(OpenLoopbackPair(&fresh), 1);
    appState.channel.socket = fresh.local;
    appState.channel.recvCounter = 0;
    ASSERT_EQ(SendRaw(fresh.peer, frame.data(), (int)cut), 1);
    shutdown(fresh.peer, SD_SEND);
    EXPECT_EQ(ReceiveSealed(&appState.channel, MaxMessageLength), 0u) << cut;
    CloseLoopbackPair(&fresh);
  }
  appState.channel.socket = pair.local;
}

TEST_F(ChannelTest, SendOnAShutSocketFailsAndSpendsTheCounter) {
  shutdown(pair.local, SD_BOTH);
  Bytes one = {1};
  EXPECT_EQ(SendSealed(one.data(), 1), 0);
  EXPECT_EQ(appState.channel.sendCounter, 1u);
}

TEST_F(ChannelTest, CounterLimitLetsOneLastFramePassThenRefusesEveryCall) {
  appState.channel.sendCounter = CounterLimit - 1;
  peer.recvCounter = CounterLimit - 1;
  Bytes message = {9, 8, 7};
  ASSERT_EQ(SendSealed(message.data(), 3), 1);
  ASSERT_EQ(ReceiveSealed(&peer, 8), 3u);
  EXPECT_EQ(appState.channel.sendCounter, CounterLimit);
  EXPECT_EQ(peer.recvCounter, CounterLimit);

  for (int call = 0; call < 3; call++) {
    EXPECT_EQ(SendSealed(message.data(), 3), 0);
    EXPECT_EQ(appState.channel.sendCounter, CounterLimit);
  }
  // Bytes waiting at the peer stay unread: a refusing receive never touches the socket.
  const Bytes waiting = SealTowardLocal(message, 0);
  ASSERT_EQ(SendRaw(pair.local, waiting.data(), (int)waiting.size()), 1);
  for (uint64_t counter : {CounterLimit, CounterLimit + 1, UINT64_MAX}) {
    peer.recvCounter = counter;
    EXPECT_EQ(ReceiveSealed(&peer, 8), 0u) << counter;
    EXPECT_EQ(peer.recvCounter, counter);
  }
  Bytes got(waiting.size());
  ASSERT_EQ(ReceiveRaw(pair.peer, got.data(), (int)got.size()), 1);
  EXPECT_EQ(got, waiting);
  // Nothing was sent after the last frame.
  shutdown(pair.local, SD_SEND);
  EXPECT_TRUE(PeerHasClosed(pair.peer));
}

TEST_F(ChannelTest, SendRefusesEveryCounterAtOrAboveTheLimit) {
  Bytes message = {1};
  for (uint64_t counter : {CounterLimit, CounterLimit + 1, UINT64_MAX}) {
    appState.channel.sendCounter = counter;
    EXPECT_EQ(SendSealed(message.data(), 1), 0) << counter;
    EXPECT_EQ(appState.channel.sendCounter, counter);
  }
  shutdown(pair.local, SD_SEND);
  EXPECT_TRUE(PeerHasClosed(pair.peer));
}

}  // namespace
