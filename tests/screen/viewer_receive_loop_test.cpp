// The viewer's receive loop against a hand-driven host on loopback: what it
// answers, applies and forwards, and every way it ends.
#include "app/viewer_input.h"
#include "screen/tile_frame.h"
#include "session/end_reasons.h"
#include "session/message_catalog.h"
#include "tests/screen/stage_harness.h"

#include <ostream>

#include <cstring>

namespace {

constexpr int PictureWidth = 48;  // two by two tiles, the right and bottom ones partial
constexpr int PictureHeight = 40;

std::vector<uint16_t> TestPicture() {
  std::vector<uint16_t> picture(PictureWidth * PictureHeight);
  for (size_t i = 0; i < picture.size(); i++) picture[i] = (uint16_t)(i * 2654435761u >> 7);
  return picture;
}

// A MsgScreenFrame carrying every tile of the picture.
Bytes KeyFrameMessage(const std::vector<uint16_t>& picture) {
  Bytes encoded(TileFrameMaxEncodedSize(PictureWidth, PictureHeight) + EncodeOutputSlack);
  int32_t length = EncodeTileFrame(encoded.data(), picture.data(), nullptr, PictureWidth, PictureHeight);
  EXPECT_GT(length, TileFrameHeaderSize);
  encoded.resize(length > 0 ? (size_t)length : 0);
  encoded.insert(encoded.begin(), (unsigned char)MsgScreenFrame);
  return encoded;
}

// A MsgScreenFrame of the 4-byte header alone.
Bytes BareFrameMessage(int width, int height) {
  return {MsgScreenFrame, (unsigned char)width, (unsigned char)(width >> 8), (unsigned char)height,
          (unsigned char)(height >> 8)};
}

bool FrameBufferHolds(const std::vector<uint16_t>& picture) {
  AcquireSRWLockExclusive(&appState.frameLock);
  bool same = appState.frameWidth == PictureWidth && appState.frameHeight == PictureHeight &&
              memcmp(appState.frameBuffer, picture.data(), picture.size() * 2) == 0;
  ReleaseSRWLockExclusive(&appState.frameLock);
  return same;
}

void QueueEvents(int head, const std::vector<InputEvent>& events) {
  appState.queueHead = head;
  appState.queueCount = (int)events.size();
  for (size_t i = 0; i < events.size(); i++) appState.inputQueue[(head + i) % InputQueueSize] = events[i];
}

std::vector<InputEvent> DistinctEvents(int count) {
  std::vector<InputEvent> events;
  for (int i = 0; i < count; i++)
    events.push_back(i % 2 ? MakeKeyEvent(1, (uint16_t)(MinKeyCode + i))
                           : MakeMouseEvent(MouseMove, (uint16_t)(1000 * i), (uint16_t)(65535 - i), 0));
  return events;
}

using ViewerLoopTest = StageTest;

TEST_F(ViewerLoopTest, AnswersEachKeepAliveAndAcknowledgesEachAppliedFrameExactlyOnce) {
  appState.controlGranted = 1;
  const std::vector<uint16_t> picture = TestPicture();
  StartStage(ViewerStage, 0);
  SendToStage(Signal(MsgKeepAlive));
  EXPECT_EQ(ReceiveFromStage(), Signal(MsgKeepAlive));
  SendToStage(KeyFrameMessage(picture));
  EXPECT_EQ(ReceiveFromStage(), Signal(MsgFrameAck));
  EXPECT_TRUE(FrameBufferHolds(picture));
  SendToStage(Signal(MsgKeepAlive));
  EXPECT_EQ(ReceiveFromStage(), Signal(MsgKeepAlive));
  // A bare header at the size held changes nothing and is still acknowledged.
  SendToStage(BareFrameMessage(PictureWidth, PictureHeight));
  EXPECT_EQ(ReceiveFromStage(), Signal(MsgFrameAck));
  shutdown(pair.peer, SD_SEND);

  ExpectFramesThenEnd(FinishStage(), 2, EndViewerSessionEnded);
  std::vector<Bytes> more;
  EXPECT_TRUE(ReceiveUntilClosed(&more));
  EXPECT_TRUE(more.empty()) << more.size() << " messages after the last answer";
  EXPECT_TRUE(FrameBufferHolds(picture));
}

struct RefusedCase {
  const char* name;
  bool keyFrameFirst;  // a picture of 48 x 40 is held when the message arrives
  Bytes message;
  bool tamper;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

const RefusedCase RefusedCases[] = {
    {"AccessGrant", false, {MsgAccessGrant, 1}, false},
    {"ConnectRequest", false, {MsgConnectRequest}, false},
    {"FrameAck", false, {MsgFrameAck}, false},
    {"OneByteScreenFrame", false, {MsgScreenFrame}, false},
    {"TwoBytes", false, {MsgKeepAlive, MsgKeepAlive}, false},
    {"ThreeBytes", false, {MsgScreenFrame, 48, 0}, false},
    {"FrameOfFourBytes", true, {MsgScreenFrame, 48, 0, 40}, false},
    {"InputEvent", false, EventBytes(MakeMouseEvent(MouseMove, 1, 2, 0)), false},
    {"LongKeepAlive", false, {MsgKeepAlive, 0, 0, 0, 0, 0}, false},
    {"BareFrameWithNoPictureHeld", false, BareFrameMessage(PictureWidth, PictureHeight), false},
    {"BareFrameAtAnotherSize", true, BareFrameMessage(PictureWidth - 16, PictureHeight), false},
    {"TileOutsideThePicture", true, {MsgScreenFrame, 48, 0, 40, 0, 4, 0, 0, 0, 1, 2}, false},
    {"KeepAliveFailingAuthentication", false, {MsgKeepAlive}, true},
};

class ViewerRefusesTest : public StageTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(ViewerRefusesTest, EndsTheSessionWithoutAnswering) {
  const RefusedCase& c = GetParam();
  appState.controlGranted = 1;
  const std::vector<uint16_t> picture = TestPicture();
  StartStage(ViewerStage, 0);
  if (c.keyFrameFirst) {
    SendToStage(KeyFrameMessage(picture));
    ASSERT_EQ(ReceiveFromStage(), Signal(MsgFrameAck));
  }
  SendToStage(c.message, c.tamper);
  // A loop that went on past the message would answer this; the connection
  // stays open, so only the stage itself can end the session.
  SendToStage(Signal(MsgKeepAlive));
  ExpectFramesThenEnd(FinishStage(), c.keyFrameFirst ? 1 : 0, EndViewerSessionEnded);
  // The stage closed its end with the keep-alive unread, which may reset the
  // connection instead of closing it: only what arrived matters here.
  std::vector<Bytes> answers;
  ReceiveUntilClosed(&answers);
  EXPECT_TRUE(answers.empty());
  if (c.keyFrameFirst) {
    EXPECT_TRUE(FrameBufferHolds(picture)) << "a refused frame changes no size";
  } else {
    EXPECT_EQ(appState.frameWidth, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Messages, ViewerRefusesTest, ::testing::ValuesIn(RefusedCases),
                         [](const ::testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

TEST_F(ViewerLoopTest, ForwardsAtMostThirtyTwoQueuedEventsPerPassInQueueOrder) {
  appState.controlGranted = 1;
  const std::vector<InputEvent> events = DistinctEvents(33);
  QueueEvents(240, events);  // the entries wrap past slot 255
  // Waiting before the stage starts: the first pass takes it after its 32 events.
  SendToStage(Signal(MsgKeepAlive));
  StartStage(ViewerStage, 0);
  for (int i = 0; i < 32; i++) ASSERT_EQ(ReceiveFromStage(), EventBytes(events[i])) << i;
  EXPECT_EQ(ReceiveFromStage(), Signal(MsgKeepAlive));
  EXPECT_EQ(ReceiveFromStage(), EventBytes(events[32]));
  shutdown(pair.peer, SD_SEND);

  ExpectFramesThenEnd(FinishStage(), 0, EndViewerSessionEnded);
  std::vector<Bytes> more;
  EXPECT_TRUE(ReceiveUntilClosed(&more));
  EXPECT_TRUE(more.empty());
  EXPECT_EQ(appState.queueCount, 0);
  EXPECT_EQ(appState.queueHead, (240 + 33) % InputQueueSize);
}

TEST_F(ViewerLoopTest, ViewOnlySendsNoInputWhateverTheQueueHolds) {
  appState.controlGranted = 0;
  QueueEvents(3, DistinctEvents(5));
  SendToStage(Signal(MsgKeepAlive));
  StartStage(ViewerStage, 0);
  EXPECT_EQ(ReceiveFromStage(), Signal(MsgKeepAlive));
  shutdown(pair.peer, SD_SEND);

  ExpectFramesThenEnd(FinishStage(), 0, EndViewerSessionEnded);
  std::vector<Bytes> more;
  EXPECT_TRUE(ReceiveUntilClosed(&more));
  EXPECT_TRUE(more.empty());
  EXPECT_EQ(appState.queueCount, 5);
  EXPECT_EQ(appState.queueHead, 3);
}

struct ArrivingFrameCase {
  const char* name;
  size_t bytesOfAFrame;  // how much of a frame has arrived while the user types
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ArrivingFrameCase& c, std::ostream* out) { *out << c.name; }

const ArrivingFrameCase ArrivingFrameCases[] = {
    {"InsideTheHeader", 2}, {"AfterTheHeader", SealedHeaderSize}, {"InsideTheBody", 30}};

// More events than the queue holds, each queued once the one before has gone:
// on a slow link one frame takes longer than the queue lasts a typing user.
constexpr int EventsDuringOneFrame = InputQueueSize + 44;

class ViewerInputDuringAFrameTest : public StageTest,
                                    public ::testing::WithParamInterface<ArrivingFrameCase> {};

TEST_P(ViewerInputDuringAFrameTest, GoesOutBeforeTheRestOfTheFrame) {
  appState.controlGranted = 1;
  const std::vector<uint16_t> picture = TestPicture();
  StartStage(ViewerStage, 0);
  Bytes frame = SealByPeer(KeyFrameMessage(picture));
  const int head = (int)GetParam().bytesOfAFrame;
  ASSERT_EQ(SendRaw(pair.peer, frame.data(), head), 1);
  ASSERT_EQ(AwaitEverythingRead(pair.local, 20000), 1) << "the stage did not take up the partial frame";
  for (int i = 0; i < EventsDuringOneFrame; i++) {
    EnqueueInput(MsgKey, i & 1, 0, 0, VK_F24);
    ASSERT_EQ(ReceiveFromStage(), EventBytes(MakeKeyEvent(i & 1, VK_F24))) << "event " << i;
  }
  ASSERT_EQ(SendRaw(pair.peer, frame.data() + head, (int)frame.size() - head), 1);
  EXPECT_EQ(ReceiveFromStage(), Signal(MsgFrameAck));
  EXPECT_TRUE(FrameBufferHolds(picture));
  EXPECT_EQ(appState.stopRequested, 0);
  shutdown(pair.peer, SD_SEND);

  ExpectFramesThenEnd(FinishStage(), 1, EndViewerSessionEnded);
  std::vector<Bytes> more;
  EXPECT_TRUE(ReceiveUntilClosed(&more));
  EXPECT_TRUE(more.empty());
}

INSTANTIATE_TEST_SUITE_P(Moments, ViewerInputDuringAFrameTest, ::testing::ValuesIn(ArrivingFrameCases),
                         [](const ::testing::TestParamInfo<ArrivingFrameCase>& info) {
                           return info.param.name;
                         });

struct StopCase {
  const char* name;
  size_t bytesOfAFrame;  // how much of a frame has arrived when the user stops
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const StopCase& c, std::ostream* out) { *out << c.name; }

const StopCase StopCases[] = {{"BetweenMessages", 0}, {"InsideAFrame", 30}};

class ViewerStopTest : public StageTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(ViewerStopTest, EndsWithSessionClosed) {
  // Far beyond the stage's end guard: only the stop can end a stalled receive in time.
  DWORD tenMinutes = 600000;
  setsockopt(pair.local, SOL_SOCKET, SO_RCVTIMEO, (const char*)&tenMinutes, sizeof(tenMinutes));
  appState.controlGranted = 1;
  StartStage(ViewerStage, 0);
  SendToStage(Signal(MsgKeepAlive));
  ASSERT_EQ(ReceiveFromStage(), Signal(MsgKeepAlive));
  Bytes frame = SealByPeer(KeyFrameMessage(TestPicture()));
  ASSERT_EQ(SendRaw(pair.peer, frame.data(), (int)GetParam().bytesOfAFrame), 1);
  ASSERT_EQ(AwaitEverythingRead(pair.local, 20000), 1) << "the stage did not take up the partial frame";
  RequestStop();

  ExpectFramesThenEnd(FinishStage(), 0, EndSessionClosed);
  std::vector<Bytes> more;
  EXPECT_TRUE(ReceiveUntilClosed(&more));
  EXPECT_TRUE(more.empty());
}

INSTANTIATE_TEST_SUITE_P(Moments, ViewerStopTest, ::testing::ValuesIn(StopCases),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return info.param.name; });

}  // namespace
