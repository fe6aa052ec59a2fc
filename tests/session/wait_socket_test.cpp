// WaitSocket's three answers: ready, time-out, and a failure in the exception set.
#include "session/secure_channel.h"
#include "tests/support/winsock_loopback_pair.h"

#include <gtest/gtest.h>

namespace {

class WaitSocketTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(StartWinsock(), 1); }
};

// Waits in the callers' 100 ms slices until the wait gives something other than a time-out.
int WaitUntilDecided(SOCKET socket, int mode) {
  int result = 0;
  for (int pass = 0; pass < 300 && result == 0; pass++) result = WaitSocket(socket, mode, 100);
  return result;
}

TEST_F(WaitSocketTest, RefusedNonBlockingConnectGivesMinusOne) {
  // A bound socket that does not listen: connecting to its port is refused, and
  // nobody else can take the port while the test runs.
  SOCKET closedPort = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int size = sizeof(address);
  ASSERT_EQ(bind(closedPort, (sockaddr*)&address, sizeof(address)), 0);
  ASSERT_EQ(getsockname(closedPort, (sockaddr*)&address, &size), 0);

  SOCKET client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  u_long nonBlocking = 1;
  ASSERT_EQ(ioctlsocket(client, FIONBIO, &nonBlocking), 0);
  int started = connect(client, (sockaddr*)&address, sizeof(address));
  ASSERT_NE(started, 0) << "a refused connect cannot complete at once";
  ASSERT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  EXPECT_EQ(WaitUntilDecided(client, 1), -1);
  closesocket(client);
  closesocket(closedPort);
}

TEST_F(WaitSocketTest, AcceptedNonBlockingConnectBecomesWritable) {
  uint16_t port = 0;
  SOCKET listener = ListenOnFreePort(&port);
  ASSERT_NE(listener, INVALID_SOCKET);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  SOCKET client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  u_long nonBlocking = 1;
  ASSERT_EQ(ioctlsocket(client, FIONBIO, &nonBlocking), 0);
  connect(client, (sockaddr*)&address, sizeof(address));
  EXPECT_EQ(WaitUntilDecided(client, 1), 1);
  closesocket(client);
  closesocket(listener);
}

TEST_F(WaitSocketTest, ReadableOnlyOnceBytesOrTheEndArrive) {
  LoopbackPair pair;
  ASSERT_EQ(OpenLoopbackPair(&pair), 1);
  EXPECT_EQ(WaitSocket(pair.local, 0, 0), 0);
  EXPECT_EQ(WaitSocket(pair.local, 0, 20), 0);
  EXPECT_EQ(WaitSocket(pair.local, 1, 0), 1) << "an idle connected socket is writable";
  unsigned char byte = 1;
  ASSERT_EQ(SendRaw(pair.peer, &byte, 1), 1);
  EXPECT_EQ(WaitUntilDecided(pair.local, 0), 1);
  ASSERT_EQ(ReceiveRaw(pair.local, &byte, 1), 1);
  shutdown(pair.peer, SD_SEND);
  EXPECT_EQ(WaitUntilDecided(pair.local, 0), 1) << "the end of the stream is readable";
  CloseLoopbackPair(&pair);
}

TEST_F(WaitSocketTest, ClosedHandleIsAnError) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  closesocket(s);
  EXPECT_EQ(WaitSocket(s, 0, 0), -1);
}

}  // namespace
