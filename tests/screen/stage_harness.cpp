// The sharing stages' test support: keys, buffers and counters set as the
// approval hands them over (both counters at 1), the peer driven by hand.
#include "tests/screen/stage_harness.h"

#include "screen/sharing_stages.h"
#include "screen/tile_frame.h"
#include "session/session.h"
#include "tests/support/keyed_channel.h"
#include "tests/support/message_window.h"

#include <cstdlib>

namespace {

constexpr uint64_t HandOverCounter = 1;  // the request and the grant went first
// Only a guard against a hang: every stage under test ends far sooner.
constexpr DWORD StageEndGuardMilliseconds = 120000;

DWORD WINAPI RunStageThenTearDown(LPVOID argument) {
  StageRun* run = (StageRun*)argument;
  run->reason = run->kind == HostStage ? RunHostSharingStage(run->controlAllowed) : RunViewerReceiveStage();
  int size = sizeof(DWORD);
  getsockopt(appState.channel.socket, SOL_SOCKET, SO_RCVTIMEO, (char*)&run->receiveTimeout, &size);
  size = sizeof(DWORD);
  getsockopt(appState.channel.socket, SOL_SOCKET, SO_SNDTIMEO, (char*)&run->sendTimeout, &size);
  TearDownSession(run->reason);
  return 0;
}

}  // namespace

void StageTest::SetUp() {
  ASSERT_EQ(StartWinsock(), 1);
  ASSERT_EQ(OpenLoopbackPair(&pair), 1);
  ResetSessionState(0);
  SecureChannel& channel = appState.channel;
  channel.socket = pair.local;
  // Allocated as the session thread does: the teardown frees them.
  channel.plainBuffer = (unsigned char*)malloc(MaxMessageLength);
  channel.wireBuffer = (unsigned char*)malloc(WireBufferSize);
  ASSERT_NE(channel.plainBuffer, nullptr);
  ASSERT_NE(channel.wireBuffer, nullptr);
  // The time-outs the approval leaves.
  SetSocketTimeouts(pair.local, 10000);
  peer.socket = pair.peer;
  peer.plainBuffer = peerPlain.data();
  peer.wireBuffer = peerWire.data();
  KeyChannelPair(&channel, &peer, HandOverCounter);
  appState.mainWindow = CreateMessageWindow();
  ASSERT_NE(appState.mainWindow, (HWND) nullptr);
}

void StageTest::TearDown() {
  if (stageThread != nullptr) {
    RequestStop();
    FinishStage();
  }
  free(appState.channel.plainBuffer);
  free(appState.channel.wireBuffer);
  appState.channel = {};
  appState.channel.socket = INVALID_SOCKET;
  CloseLoopbackPair(&pair);
  if (appState.mainWindow != nullptr) DestroyWindow(appState.mainWindow);
  appState.mainWindow = nullptr;
}

Bytes StageTest::SealByPeer(const Bytes& message, bool tamper) {
  Bytes frame(message.size() + SealedFrameOverhead);
  WriteSealedHeader((uint32_t)message.size(), frame.data());
  unsigned char nonce[SealedNonceSize];
  BuildCounterNonce(peer.sendCounter++, nonce);
  EXPECT_EQ(AesGcmTransform(1, peer.sendKey, nonce, message.data(), (int)message.size(), frame.data() + 4),
            1);
  if (tamper) frame.back() ^= 1;
  return frame;
}

void StageTest::SendToStage(const Bytes& message, bool tamper) {
  Bytes frame = SealByPeer(message, tamper);
  ASSERT_EQ(SendRaw(pair.peer, frame.data(), (int)frame.size()), 1);
}

Bytes StageTest::ReceiveFromStage() {
  uint32_t length = ReceiveSealed(&peer, MaxMessageLength);
  return Bytes(peerPlain.begin(), peerPlain.begin() + length);
}

bool StageTest::ReceiveUntilClosed(std::vector<Bytes>* messages) {
  for (;;) {
    Bytes message = ReceiveFromStage();
    if (message.empty()) return PeerHasClosed(pair.peer);
    messages->push_back(message);
  }
}

void StageTest::StartStage(StageKind kind, int controlAllowed) {
  run = {kind, controlAllowed, nullptr, 0, 0};
  stageThread = CreateThread(nullptr, 0, RunStageThenTearDown, &run, 0, nullptr);
  ASSERT_NE(stageThread, (HANDLE) nullptr);
}

std::vector<Posted> StageTest::FinishStage() {
  std::vector<Posted> posted;
  if (stageThread == nullptr) return posted;
  if (WaitForSingleObject(stageThread, StageEndGuardMilliseconds) != WAIT_OBJECT_0) {
    ADD_FAILURE() << "the stage did not end by itself";
    RequestStop();
    WaitForSingleObject(stageThread, INFINITE);
  }
  CloseHandle(stageThread);
  stageThread = nullptr;
  // The teardown closed the stage's end and freed its buffers.
  pair.local = INVALID_SOCKET;
  MSG message;
  while (PeekMessageA(&message, appState.mainWindow, 0, 0, PM_REMOVE)) {
    std::string text = message.message == WM_APP_SESSION ? (const char*)message.lParam : "";
    posted.push_back({message.message, message.wParam, text});
  }
  return posted;
}

void ExpectFramesThenEnd(const std::vector<Posted>& posted, int frames, const char* sentence) {
  ASSERT_EQ(posted.size(), (size_t)frames + 1);
  for (int i = 0; i < frames; i++) EXPECT_EQ(posted[i].message, (UINT)WM_APP_FRAME) << i;
  EXPECT_EQ(posted.back().message, (UINT)WM_APP_SESSION);
  EXPECT_EQ(posted.back().wParam, (WPARAM)SessionEnded);
  EXPECT_EQ(posted.back().text, sentence);
}

bool IsScreenFrame(const Bytes& message) { return !message.empty() && message[0] == MsgScreenFrame; }

bool OnlyFramesAndKeepAlives(const std::vector<Bytes>& messages, int* frames) {
  std::vector<uint16_t> picture(TileFramePixelCapacity);
  int width = 0;
  int height = 0;
  *frames = 0;
  for (const Bytes& message : messages) {
    if (message == Signal(MsgKeepAlive)) continue;
    if (message.size() < 5 || message[0] != MsgScreenFrame) return false;
    if (!DecodeTileFrameInto(picture.data(), &width, &height, message.data() + 1, (int)message.size() - 1))
      return false;
    (*frames)++;
  }
  return true;
}

Bytes Signal(unsigned char type) { return Bytes{type}; }

Bytes EventBytes(const InputEvent& event) { return Bytes(event.bytes, event.bytes + InputEventLength); }
