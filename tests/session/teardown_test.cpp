// TearDownSession on its own: what it closes, wipes and frees, and the one
// notification it posts, from any point a session can end at.
#include "session/app_state.h"
#include "session/end_reasons.h"
#include "session/session.h"
#include "tests/support/message_window.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace {

struct Notification {
  WPARAM state;
  std::string text;
};

struct TearDownCase {
  const char* name;
  int withSocket;
  int plainBuffer;  // allocated before the end
  int wireBuffer;
  int stopRequested;
  const char* reason;
  const char* posted;
};

void PrintTo(const TearDownCase& c, std::ostream* out) { *out << c.name; }

class TearDownTest : public ::testing::TestWithParam<TearDownCase> {
 protected:
  void SetUp() override {
    WSADATA winsock;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &winsock), 0);
    appState.mainWindow = CreateMessageWindow();
    ASSERT_NE(appState.mainWindow, nullptr);
  }

  void TearDown() override {
    DestroyWindow(appState.mainWindow);
    WSACleanup();
  }

  // A channel as a session leaves it somewhere along the way.
  SOCKET FillSession(const TearDownCase& c) {
    SecureChannel* channel = &appState.channel;
    channel->socket = c.withSocket ? socket(AF_INET, SOCK_STREAM, IPPROTO_TCP) : INVALID_SOCKET;
    memset(channel->sendKey, 0x5A, sizeof(channel->sendKey));
    memset(channel->recvKey, 0xA5, sizeof(channel->recvKey));
    channel->plainBuffer = c.plainBuffer ? (unsigned char*)malloc(MaxMessageLength) : nullptr;
    channel->wireBuffer = c.wireBuffer ? (unsigned char*)malloc(WireBufferSize) : nullptr;
    channel->sendCounter = 7;
    channel->recvCounter = 9;
    memset(appState.invitationKey, 'K', 26);
    appState.invitationKey[26] = 0;
    appState.stopRequested = c.stopRequested;
    return channel->socket;
  }

  std::vector<Notification> TakeNotifications() {
    std::vector<Notification> seen;
    MSG message;
    while (PeekMessageA(&message, nullptr, WM_APP_SESSION, WM_APP_SESSION, PM_REMOVE))
      seen.push_back({message.wParam, (const char*)message.lParam});
    return seen;
  }
};

TEST_P(TearDownTest, LeavesNothingAndPostsOnce) {
  const TearDownCase& c = GetParam();
  SOCKET open = FillSession(c);
  if (c.withSocket) {
    ASSERT_NE(open, INVALID_SOCKET);
  }

  TearDownSession(c.reason);

  SecureChannel expected = {};
  expected.socket = INVALID_SOCKET;
  EXPECT_EQ(memcmp(&appState.channel, &expected, sizeof(expected)), 0)
      << "keys, buffers and counters all zero";
  const unsigned char zeros[27] = {};
  EXPECT_EQ(memcmp(appState.invitationKey, zeros, sizeof(zeros)), 0);
  EXPECT_EQ(appState.stopRequested, c.stopRequested) << "the stop flag stays until the next session";
  if (c.withSocket) {
    int type = 0;
    int size = sizeof(type);
    EXPECT_NE(getsockopt(open, SOL_SOCKET, SO_TYPE, (char*)&type, &size), 0) << "the socket is closed";
  }
  std::vector<Notification> seen = TakeNotifications();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].state, (WPARAM)SessionEnded);
  EXPECT_EQ(seen[0].text, c.posted);
}

const TearDownCase Ends[] = {
    {"AfterAFailedStage", 1, 1, 1, 0, EndViewerDisconnected, "Viewer disconnected"},
    {"StopTurnsEveryReasonIntoClosed", 1, 1, 1, 1, EndRequestExpired, "Session closed"},
    {"SecondBufferMissing", 0, 1, 0, 0, EndOutOfMemory, "Out of memory"},
    {"NothingAllocated", 0, 0, 0, 0, EndOutOfMemory, "Out of memory"},
    {"StoppedBeforeAnySocket", 0, 1, 1, 1, EndRelayUnavailable, "Session closed"},
};

INSTANTIATE_TEST_SUITE_P(Ends, TearDownTest, ::testing::ValuesIn(Ends),
                         [](const ::testing::TestParamInfo<TearDownCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
