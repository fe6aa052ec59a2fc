// The host's input receiver started on its own, on a record filled as the
// sharing stage fills it, against the hand-driven viewer of the stage harness.
#pragma once

#include "screen/host_sharing.h"
#include "tests/screen/stage_harness.h"

// Only a guard against a hang: the receiver handles a message in far less.
constexpr DWORD HangGuardMilliseconds = 30000;

class ReceiverTest : public StageTest {
 protected:
  ReceiverRecord record = {};
  HANDLE receiver = nullptr;

  void StartReceiver(int controlAllowed, LONG framesInFlight) {
    // Far beyond the hang guard: only a message or a stop can end a receive in time.
    DWORD tenMinutes = 600000;
    setsockopt(pair.local, SOL_SOCKET, SO_RCVTIMEO, (const char*)&tenMinutes, sizeof(tenMinutes));
    record.channel = appState.channel;
    record.controlAllowed = controlAllowed;
    record.framesInFlight = framesInFlight;
    record.wakeEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(record.wakeEvent, (HANDLE) nullptr);
    receiver = CreateThread(nullptr, 0, InputReceiverThread, &record, 0, nullptr);
    ASSERT_NE(receiver, (HANDLE) nullptr);
  }

  bool Woken() { return WaitForSingleObject(record.wakeEvent, HangGuardMilliseconds) == WAIT_OBJECT_0; }

  // The receiver has ended: done set, the send loop woken, the connection shut.
  void ExpectReceiverEnded() {
    ASSERT_EQ(WaitForSingleObject(receiver, HangGuardMilliseconds), (DWORD)WAIT_OBJECT_0);
    EXPECT_EQ(record.receiverDone, 1);
    EXPECT_EQ(WaitForSingleObject(record.wakeEvent, 0), (DWORD)WAIT_OBJECT_0);
    EXPECT_TRUE(PeerHasClosed(pair.peer)) << "the socket was not shut down";
    EXPECT_EQ(record.channel.plainBuffer, nullptr) << "pointers into the receiver's own stack remain";
  }

  void TearDown() override {
    if (receiver != nullptr) {
      RequestStop();
      WaitForSingleObject(receiver, INFINITE);
      CloseHandle(receiver);
    }
    if (record.wakeEvent != nullptr) CloseHandle(record.wakeEvent);
    StageTest::TearDown();
  }
};
