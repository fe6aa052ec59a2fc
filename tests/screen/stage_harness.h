// Test support for the sharing stages: appState's channel keyed by hand on one
// end of a loopback pair as the approval leaves it, the peer's own channel
// record on the other end, a message-only main window that collects what is
// posted to it, and a stage run on its own thread followed by the teardown,
// as the session thread runs them.
#pragma once

#include "session/app_state.h"
#include "tests/support/winsock_loopback_pair.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

struct Posted {
  UINT message;
  WPARAM wParam;
  std::string text;  // the sentence of a WM_APP_SESSION
};

enum StageKind { ViewerStage, HostStage };

// What the stage thread saw; written by it, read after it has ended.
struct StageRun {
  StageKind kind;
  int controlAllowed;
  const char* reason;
  DWORD receiveTimeout;  // the socket's time-outs as the stage left them
  DWORD sendTimeout;
};

class StageTest : public ::testing::Test {
 protected:
  LoopbackPair pair = {INVALID_SOCKET, INVALID_SOCKET};
  SecureChannel peer = {};
  Bytes peerPlain = Bytes(MaxMessageLength);
  Bytes peerWire = Bytes(WireBufferSize);
  StageRun run = {};
  HANDLE stageThread = nullptr;

  void SetUp() override;
  void TearDown() override;

  // A message sealed by the peer with its next counter, tag bit flipped when asked.
  Bytes SealByPeer(const Bytes& message, bool tamper = false);
  void SendToStage(const Bytes& message, bool tamper = false);
  // The next message from the stage; empty when the receive failed or the connection ended.
  Bytes ReceiveFromStage();
  // Every message until the stage's end of the connection closes; false if
  // the bytes stopped inside a frame or did not open.
  bool ReceiveUntilClosed(std::vector<Bytes>* messages);

  void StartStage(StageKind kind, int controlAllowed);
  // Waits for the stage and its teardown, then returns everything posted to
  // the main window, in order.
  std::vector<Posted> FinishStage();
};

// Checks that the posts are `frames` WM_APP_FRAME and then only the one
// SessionEnded with this sentence.
void ExpectFramesThenEnd(const std::vector<Posted>& posted, int frames, const char* sentence);

// A MsgScreenFrame (an empty message, a failed receive, is none).
bool IsScreenFrame(const Bytes& message);

// What a host sends while sharing: each message a keep-alive or a screen
// frame that decodes onto the frames before it. *frames counts the frames.
bool OnlyFramesAndKeepAlives(const std::vector<Bytes>& messages, int* frames);

Bytes Signal(unsigned char type);
Bytes EventBytes(const InputEvent& event);
