// SetSocketTimeouts: the receive limit as given, the send limit capped at 10 seconds.
#include "session/session.h"

#include <gtest/gtest.h>

namespace {

DWORD ReadTimeout(SOCKET socket, int option) {
  DWORD value = 0;
  int size = sizeof(value);
  EXPECT_EQ(getsockopt(socket, SOL_SOCKET, option, (char*)&value, &size), 0);
  return value;
}

TEST(SetSocketTimeouts, CapsOnlyTheSendLimit) {
  WSADATA winsock;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &winsock), 0);
  SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_NE(socket, INVALID_SOCKET);
  struct Case {
    int receive;
    DWORD expectedSend;
  } cases[] = {{10000, 10000}, {185000, 10000}, {55000, 10000}, {18000, 10000}, {4000, 4000}};
  for (const Case& c : cases) {
    SetSocketTimeouts(socket, c.receive);
    EXPECT_EQ(ReadTimeout(socket, SO_RCVTIMEO), (DWORD)c.receive);
    EXPECT_EQ(ReadTimeout(socket, SO_SNDTIMEO), c.expectedSend) << c.receive;
  }
  closesocket(socket);
  WSACleanup();
}

}  // namespace
