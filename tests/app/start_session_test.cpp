// StartSession on a message-only main window with a real edit box, the real
// session thread and a stand-in relay on a free loopback port that reads the
// hello and then holds or drops the connection.
#include "app/session_start.h"
#include "session/app_state.h"
#include "session/invitation_text.h"
#include "session/relay_endpoint.h"
#include "session/session.h"
#include "tests/support/message_window.h"
#include "tests/support/winsock_loopback_pair.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

const char Rejected[] = "Enter a valid 26-character invitation";
const char Symbols[] = "UVWXYZ23456789ABCDEFGHJKLM";

Bytes TailImage() {
  const unsigned char* tail = (const unsigned char*)&appState + SessionTailOffset;
  return Bytes(tail, tail + SessionTailSize);
}

// Every session field set to something a finished session could leave behind.
void DirtySessionFields() {
  appState.role = 7;
  appState.controlGranted = 1;
  appState.stopRequested = 1;
  appState.consentDecision = 2;
  appState.queueHead = 17;
  appState.queueCount = 3;
  appState.frameWidth = 640;
  appState.frameHeight = 480;
  memset(appState.invitationKey, 'Q', sizeof(appState.invitationKey));
  memset(appState.inputQueue, 0xEE, sizeof(appState.inputQueue));
  for (int i = 0; i < MaxFrameWidth * MaxFrameHeight; i++) appState.frameBuffer[i] = (uint16_t)(0xBEEF + i);
  memset(appState.channel.sendKey, 0x77, 32);
  memset(appState.channel.recvKey, 0x78, 32);
  appState.channel.sendCounter = 99;
  appState.channel.recvCounter = 98;
}

Bytes ExpectedRoomId(const char* invitation) {
  unsigned char mac[32];
  EXPECT_EQ(HmacSha256((const unsigned char*)invitation, InvitationLength, (const unsigned char*)"LVS1 room",
                       9, mac),
            1);
  return Bytes(mac, mac + 16);
}

class StartSessionTest : public ::testing::Test {
 protected:
  SOCKET relay = INVALID_SOCKET;
  char relayPort[8] = {};

  void SetUp() override {
    ASSERT_EQ(StartWinsock(), 1);
    appState.mainWindow = CreateMessageWindow();
    ASSERT_NE(appState.mainWindow, nullptr);
    appState.editWindow = CreateWindowExA(0, "EDIT", "", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, 0, 0, 260,
                                          24, appState.mainWindow, nullptr, nullptr, nullptr);
    ASSERT_NE(appState.editWindow, nullptr);
    uint16_t port = 0;
    relay = ListenOnFreePort(&port);
    ASSERT_NE(relay, INVALID_SOCKET);
    snprintf(relayPort, sizeof(relayPort), "%u", port);
    RelayPort = relayPort;
    appState.screenState = Home;
  }

  void TearDown() override {
    closesocket(relay);
    DestroyWindow(appState.editWindow);
    DestroyWindow(appState.mainWindow);
  }

  // The session thread's connection, or INVALID_SOCKET when none came within 30 seconds.
  SOCKET AcceptSessionConnection() {
    if (WaitSocket(relay, 0, 0) == 0) {
      for (int pass = 0; pass < 300 && WaitSocket(relay, 0, 100) == 0; pass++) {
      }
    }
    SOCKET connection = accept(relay, nullptr, nullptr);
    if (connection == INVALID_SOCKET) return connection;
    DWORD timeout = 30000;
    setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, (const char*)&timeout, sizeof(timeout));
    return connection;
  }

  // Reads the 21-byte hello and checks magic, role byte and room.
  void ExpectHello(SOCKET connection, unsigned char roleByte, const Bytes& room) {
    unsigned char hello[21] = {};
    ASSERT_EQ(ReceiveRaw(connection, hello, 21), 1);
    EXPECT_EQ(memcmp(hello, "LVS1", 4), 0);
    EXPECT_EQ(hello[4], roleByte);
    EXPECT_EQ(Bytes(hello + 5, hello + 21), room);
  }

  // Pumps the test thread's messages until the session thread posts SessionEnded;
  // its sentence, or an empty text when none came within 30 seconds.
  std::string WaitForSessionEnd() {
    ULONGLONG deadline = GetTickCount64() + 30000;
    for (;;) {
      MSG message;
      while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_APP_SESSION && message.wParam == SessionEnded)
          return std::string((const char*)message.lParam);
        DispatchMessageA(&message);
      }
      ULONGLONG now = GetTickCount64();
      if (now >= deadline) return "";
      MsgWaitForMultipleObjects(0, nullptr, FALSE, (DWORD)(deadline - now), QS_ALLPOSTMESSAGE);
    }
  }

  // Under Wine a shutdown does not wake a recv blocked in another thread (it waits
  // for its time-out), so the relay side closes too: the stop is then seen at once.
  void StopAndDropRelay(SOCKET connection) {
    RequestStop();
    closesocket(connection);
  }

  std::string EditText() {
    char text[128] = {};
    GetWindowTextA(appState.editWindow, text, sizeof(text));
    return text;
  }

  bool EditVisible() { return (GetWindowLongA(appState.editWindow, GWL_STYLE) & WS_VISIBLE) != 0; }
};

TEST_F(StartSessionTest, ResetZeroesTheWholeSessionTailAndKeepsTheRest) {
  memcpy(appState.invitationText, Symbols, sizeof(Symbols));
  appState.clipboardSeq = 12;
  DirtySessionFields();
  ResetSessionState(0);

  // All zero but the invitation key and the socket handle (-1).
  Bytes expected(SessionTailSize, 0);
  memcpy(expected.data() + offsetof(AppState, invitationKey) - SessionTailOffset, Symbols, InvitationLength);
  SOCKET none = INVALID_SOCKET;
  memcpy(expected.data() + offsetof(AppState, channel) - SessionTailOffset, &none, sizeof(none));
  EXPECT_TRUE(TailImage() == expected);
  EXPECT_EQ(appState.invitationKey[26], 0);
  EXPECT_STREQ(appState.invitationText, Symbols);
  EXPECT_EQ(appState.clipboardSeq, 12u);

  ResetSessionState(1);
  EXPECT_EQ(appState.role, 1);
}

struct RefusedPaste {
  const char* name;
  const char* text;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const RefusedPaste& c, std::ostream* os) { *os << c.name; }

class RefusedPasteTest : public StartSessionTest, public ::testing::WithParamInterface<RefusedPaste> {};

TEST_P(RefusedPasteTest, ChangesOnlyTheStatusText) {
  SetWindowTextA(appState.editWindow, GetParam().text);
  memset(appState.invitationText, 0, sizeof(appState.invitationText));  // as at Home
  DirtySessionFields();
  appState.buttonCount = 3;
  std::vector<unsigned char> before((const unsigned char*)&appState, (const unsigned char*)(&appState + 1));

  StartSession(0);

  EXPECT_STREQ(appState.statusText, Rejected);
  appState.statusText = *(const char* const*)(before.data() + offsetof(AppState, statusText));
  EXPECT_TRUE(memcmp(before.data(), &appState, sizeof(AppState)) == 0) << "no other field may change";
  EXPECT_EQ(EditText(), GetParam().text);
  EXPECT_TRUE(EditVisible());
  MSG message;
  EXPECT_FALSE(PeekMessageA(&message, nullptr, WM_APP_SESSION, WM_APP_SESSION, PM_NOREMOVE));
}

const RefusedPaste RefusedPastes[] = {
    {"Empty", ""},
    {"TooShort", "UVWXYZ23456789ABCDEFGHJKL"},
    {"TooLong", "UVWXYZ23456789ABCDEFGHJKLMN"},
    {"LookAlike", "UVWXYZ23456789ABCDEFGHJKL0"},
    {"Tab", "UVWXYZ23456789ABCDEF\tGHJKLM"},
    {"HighByte", "UVWXYZ23456789ABCDEFGHJKL\xC9"},
};

INSTANTIATE_TEST_SUITE_P(Pastes, RefusedPasteTest, ::testing::ValuesIn(RefusedPastes),
                         [](const ::testing::TestParamInfo<RefusedPaste>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(StartSessionTest, ViewerHandsTheInvitationToTheSessionThreadOnly) {
  SetWindowTextA(appState.editWindow, "  uvwx-yz23 4567-89ab\r\ncdef ghjk lm \r\n");
  appState.buttonCount = 3;
  StartSession(0);

  EXPECT_EQ(appState.screenState, Connecting);
  EXPECT_STREQ(appState.statusText, "Connecting to relay...");
  EXPECT_EQ(appState.buttonCount, 0);
  EXPECT_EQ(EditText(), "");
  EXPECT_FALSE(EditVisible());
  EXPECT_EQ(appState.role, 0);
  EXPECT_TRUE(Bytes(appState.invitationText, appState.invitationText + 27) == Bytes(27, 0));

  SOCKET connection = AcceptSessionConnection();
  ASSERT_NE(connection, INVALID_SOCKET);
  ExpectHello(connection, 1, ExpectedRoomId(Symbols));
  StopAndDropRelay(connection);
  EXPECT_EQ(WaitForSessionEnd(), "Session closed");
}

TEST_F(StartSessionTest, EachHostSessionStartsFromZeroedSessionFields) {
  StartSession(1);
  EXPECT_EQ(appState.screenState, Connecting);
  char first[InvitationLength + 1];
  ASSERT_EQ(ParseInvitationText(appState.invitationText, first), 1);
  EXPECT_STREQ(first, appState.invitationText);
  SOCKET connection = AcceptSessionConnection();
  ASSERT_NE(connection, INVALID_SOCKET);
  ExpectHello(connection, 0, ExpectedRoomId(first));
  closesocket(connection);  // the relay goes away before answering
  EXPECT_NE(WaitForSessionEnd(), "");

  appState.screenState = Home;
  DirtySessionFields();
  StartSession(1);
  connection = AcceptSessionConnection();
  ASSERT_NE(connection, INVALID_SOCKET);
  ExpectHello(connection, 0, ExpectedRoomId(appState.invitationText));
  // The thread now waits for the relay's answer and has touched none of these.
  EXPECT_STRNE(appState.invitationText, first);
  EXPECT_EQ(appState.role, 1);
  EXPECT_EQ(appState.controlGranted, 0);
  EXPECT_EQ(appState.stopRequested, 0);
  EXPECT_EQ(appState.consentDecision, 0);
  EXPECT_EQ(appState.queueHead, 0);
  EXPECT_EQ(appState.queueCount, 0);
  EXPECT_EQ(appState.frameWidth, 0);
  EXPECT_EQ(appState.frameHeight, 0);
  EXPECT_EQ(memcmp(appState.invitationKey, appState.invitationText, 27), 0);
  const unsigned char* queue = (const unsigned char*)appState.inputQueue;
  EXPECT_TRUE(Bytes(queue, queue + sizeof(appState.inputQueue)) == Bytes(sizeof(appState.inputQueue), 0));
  const unsigned char* frame = (const unsigned char*)appState.frameBuffer;
  EXPECT_TRUE(Bytes(frame, frame + sizeof(appState.frameBuffer)) == Bytes(sizeof(appState.frameBuffer), 0));
  EXPECT_TRUE(Bytes(appState.channel.sendKey, appState.channel.sendKey + 32) == Bytes(32, 0));
  EXPECT_TRUE(Bytes(appState.channel.recvKey, appState.channel.recvKey + 32) == Bytes(32, 0));
  EXPECT_EQ(appState.channel.sendCounter, 0u);
  EXPECT_EQ(appState.channel.recvCounter, 0u);

  StopAndDropRelay(connection);
  EXPECT_EQ(WaitForSessionEnd(), "Session closed");
}

}  // namespace
