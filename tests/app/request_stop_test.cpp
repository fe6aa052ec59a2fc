// RequestStop from the UI thread while the session thread sits in a blocking
// receive: the receive must end at once, not at the socket's time-out, and the
// socket must stay open for the session thread to close.
#include "session/app_state.h"
#include "session/secure_channel.h"
#include "tests/support/winsock_loopback_pair.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct BlockedReceive {
  uint32_t result;
  HANDLE started;
};

DWORD WINAPI ReceiveOnce(LPVOID argument) {
  BlockedReceive* receive = (BlockedReceive*)argument;
  SetEvent(receive->started);
  receive->result = ReceiveSealed(&appState.channel, MaxMessageLength);
  return 0;
}

class RequestStopTest : public ::testing::Test {
 protected:
  LoopbackPair pair = {INVALID_SOCKET, INVALID_SOCKET};
  std::vector<unsigned char> plain = std::vector<unsigned char>(MaxMessageLength);
  std::vector<unsigned char> wire = std::vector<unsigned char>(WireBufferSize);

  void SetUp() override {
    ASSERT_EQ(StartWinsock(), 1);
    ASSERT_EQ(OpenLoopbackPair(&pair), 1);
    appState.stopRequested = 0;
    appState.channel = {};
    appState.channel.socket = pair.local;
    appState.channel.plainBuffer = plain.data();
    appState.channel.wireBuffer = wire.data();
  }

  void TearDown() override {
    CloseLoopbackPair(&pair);
    appState.channel = {};
    appState.channel.socket = INVALID_SOCKET;
    appState.stopRequested = 0;
  }
};

TEST_F(RequestStopTest, WithoutASocketOnlySetsTheStopFlag) {
  appState.channel.socket = INVALID_SOCKET;
  RequestStop();
  EXPECT_EQ(appState.stopRequested, 1);
  EXPECT_EQ(appState.channel.socket, INVALID_SOCKET);
}

TEST_F(RequestStopTest, EndsAReceiveBlockedInAnotherThreadAndLeavesTheSocketOpen) {
  // A receive time-out far beyond the wait below: only the stop can end it in time.
  DWORD minute = 60000;
  setsockopt(pair.local, SOL_SOCKET, SO_RCVTIMEO, (const char*)&minute, sizeof minute);
  BlockedReceive receive = {99, CreateEventA(NULL, TRUE, FALSE, NULL)};
  HANDLE thread = CreateThread(NULL, 0, ReceiveOnce, &receive, 0, NULL);
  ASSERT_NE(thread, (HANDLE)NULL);
  WaitForSingleObject(receive.started, INFINITE);
  // Half a frame header: once the receive has taken it, it is blocked waiting for the rest.
  const unsigned char halfHeader[2] = {16, 0};
  ASSERT_EQ(SendRaw(pair.peer, halfHeader, sizeof halfHeader), 1);
  ASSERT_EQ(AwaitEverythingRead(pair.local, 20000), 1);

  RequestStop();

  EXPECT_EQ(WaitForSingleObject(thread, 20000), (DWORD)WAIT_OBJECT_0);
  EXPECT_EQ(receive.result, 0u);
  EXPECT_EQ(appState.stopRequested, 1);
  int type = 0;
  int size = sizeof type;
  EXPECT_EQ(getsockopt(pair.local, SOL_SOCKET, SO_TYPE, (char*)&type, &size), 0) << "the socket was closed";
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  CloseHandle(receive.started);
}

}  // namespace
