// The fault proxy itself, with plain loopback sockets on both sides: each
// scripted fault does to the bytes and to the two connections what it says,
// and nothing else.
#include "tests/support/child_process.h"
#include "tests/support/fault_proxy.h"
#include "tests/support/loopback_sockets.h"
#include "tests/support/protocol_peer.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <ostream>

namespace {

// Puts a test on both ends of a running proxy: bytes go in at one socket, and Observe records what
// comes out of the other, how that connection ended and when the last byte came. Open builds the
// chain of relay listener, proxy, program socket and accepted relay socket, and has to succeed
// before a test uses any of them. Tables of cases drive most of the checks, first with a plain
// 16-byte payload, then with a framed flow whose fault offsets count from a chosen frame. The
// remaining tests give commands to a live proxy, point it at a refusing port, and run the
// standalone program as a child process.
constexpr int WaitMilliseconds = 5000;
constexpr int QuietMilliseconds = 600;  // how long a silent side is watched

enum SocketEnd { StaysOpen, SeesEnd, SeesReset };
// Indexed by SocketEnd, so the order must match the enum. Comparing names instead of numbers makes
// a failure read "open" against "reset".
const char* const SocketEndNames[] = {"open", "end", "reset"};

// StaysOpen also stands for "no end seen before the deadline", and lastByteAt stays -1 when
// nothing arrived.
struct Observed {
  Bytes bytes;
  SocketEnd end = StaysOpen;
  int64_t lastByteAt = -1;
};

// Reads whatever arrives until the connection ends or, while it stays open, for the whole time.
Observed Observe(int socket, int milliseconds) {
  Observed seen;
  int64_t deadline = FaultNowMilliseconds() + milliseconds;
  for (;;) {
    int64_t left = deadline - FaultNowMilliseconds();
    if (left <= 0) return seen;
    pollfd ready = {socket, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the top, where the time left is worked out
    // afresh, so the deadline holds however often poll returns early.
    if (poll(&ready, 1, (int)left) <= 0) continue;
    unsigned char bytes[4096];
    ssize_t got = recv(socket, bytes, sizeof(bytes), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got == 0) seen.end = SeesEnd;
    // Only ECONNRESET counts as a reset; another receive error is recorded as a plain end.
    if (got < 0) seen.end = errno == ECONNRESET ? SeesReset : SeesEnd;
    if (got <= 0) return seen;
    seen.bytes.insert(seen.bytes.end(), bytes, bytes + got);
    // Overwritten by each chunk, so it ends up as the time of the last one, which is what a delay
    // or stall is measured by.
    seen.lastByteAt = FaultNowMilliseconds();
  }
}

// The bytes run from 0xA0 to 0xAF, all different, so a lost, repeated or swapped byte shows in the
// hex comparison.
Bytes Payload() {
  Bytes bytes;
  for (unsigned char i = 0; i < 16; i++) bytes.push_back((unsigned char)(0xA0 + i));
  return bytes;
}

// Flipped(5, 0x10) turns the sixth byte from 0xA5 into 0xB5. The offset must be below 16, as the
// index is not checked.
Bytes Flipped(size_t offset, unsigned char mask) {
  Bytes bytes = Payload();
  bytes[offset] ^= mask;
  return bytes;
}

// FirstOf(6) is 0xA0 to 0xA5. A count above 16 would add zero bytes, not fail.
Bytes FirstOf(size_t count) {
  Bytes bytes = Payload();
  bytes.resize(count);
  return bytes;
}

class FaultProxyTest : public ::testing::Test {
 protected:
  int relayListener = -1;
  int program = -1;  // the program's end of its connection to the proxy
  int relay = -1;    // the relay's end of the proxy's connection to it
  FaultProxy proxy;

  // The listener comes first because the proxy needs its port, and the program connects before the
  // accept because the proxy's own connection is what the accept waits for. A failing ASSERT
  // leaves only this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop as well.
  void Open(const FaultScript& script) {
    uint16_t relayPort = 0;
    relayListener = ListenLoopback(4, &relayPort);
    ASSERT_GE(relayListener, 0);
    ASSERT_EQ(StartFaultProxy(&proxy, relayPort, script), 1);
    program = ConnectLoopback(proxy.port);
    ASSERT_GE(program, 0);
    relay = AcceptWithin(relayListener, WaitMilliseconds);
    ASSERT_GE(relay, 0);
  }

  // A flow is named after where its bytes go: for FlowToRelay the program sends and the relay
  // receives.
  int Sender(FaultFlowId flow) { return flow == FlowToRelay ? program : relay; }
  int Receiver(FaultFlowId flow) { return flow == FlowToRelay ? relay : program; }

  // gtest runs this after a failed Open too, when some sockets are still -1 and the proxy may not
  // have started.
  void TearDown() override {
    CloseSocket(&program);
    CloseSocket(&relay);
    StopFaultProxy(&proxy);
    CloseSocket(&relayListener);
  }
};

// One row of the table: a script, the direction of the payload, and what both ends must see. The
// fields from received on are expectations, but receiverEnd, senderEnd and lastByteNotBefore also
// decide how long the test watches.
struct ProxyCase {
  const char* name;
  FaultScript script;
  FaultFlowId flow;       // the 16 payload bytes go this way
  int senderHalfCloses;   // the sender shuts down its sending side after the payload
  Bytes received;         // what the far end gets
  SocketEnd receiverEnd;  // and then
  SocketEnd senderEnd;    // what the sending end sees on its own connection
  int lastByteNotBefore;  // milliseconds after sending; 0 for no bound
};
// gtest finds this overload by the argument's type and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const ProxyCase& c, std::ostream* out) { *out << c.name; }

FaultScript Delay(int milliseconds) {
  FaultScript script;
  script.delayMilliseconds = milliseconds;
  return script;
}

// The stall begins once the given number of bytes has passed in this flow. The table uses 0
// milliseconds for a stall that does not lift while the test watches.
FaultScript Stall(FaultFlowId flow, int64_t after, int milliseconds) {
  FaultScript script;
  script.flows[flow].stallAfter = after;
  script.flows[flow].stallMilliseconds = milliseconds;
  return script;
}

// The flow says whose bytes are counted, the side says which connection is ended; the two are
// independent. Counting 6 bytes to the relay and resetting ProgramSide gives the relay 6 bytes and
// a plain end, while the program, which sent them, sees the reset.
FaultScript End(FaultFlowId flow, int64_t after, FaultEnd how, FaultSide side) {
  FaultScript script;
  script.flows[flow].endAfter = after;
  script.flows[flow].endHow = how;
  script.flows[flow].endSide = side;
  return script;
}

FaultScript Flip(FaultFlowId flow, int64_t offset, unsigned char mask) {
  FaultScript script;
  script.flows[flow].flipOffset = offset;
  script.flows[flow].flipMask = mask;
  return script;
}

const ProxyCase ProxyCases[] = {
    {"PassesBytesToRelay", {}, FlowToRelay, 0, Payload(), StaysOpen, StaysOpen, 0},
    {"PassesBytesToProgram", {}, FlowToProgram, 0, Payload(), StaysOpen, StaysOpen, 0},
    {"PassesHalfCloseOn", {}, FlowToProgram, 1, Payload(), SeesEnd, StaysOpen, 0},
    {"DelaysEveryChunk", Delay(300), FlowToRelay, 1, Payload(), SeesEnd, StaysOpen, 300},
    {"StallsForAWhile", Stall(FlowToRelay, 4, 400), FlowToRelay, 0, Payload(), StaysOpen, StaysOpen, 400},
    {"StallsForGoodEndIncluded", Stall(FlowToProgram, 4, 0), FlowToProgram, 1, FirstOf(4), StaysOpen,
     StaysOpen, 0},
    {"ClosesProgramSide", End(FlowToProgram, 6, EndClose, ProgramSide), FlowToProgram, 0, FirstOf(6), SeesEnd,
     SeesEnd, 0},
    {"ResetsProgramSide", End(FlowToProgram, 6, EndReset, ProgramSide), FlowToProgram, 0, FirstOf(6),
     SeesReset, SeesEnd, 0},
    {"ResetsRelaySide", End(FlowToRelay, 6, EndReset, RelaySide), FlowToRelay, 0, FirstOf(6), SeesReset,
     SeesEnd, 0},
    {"ResetsProgramSideAfterItsOwnBytes", End(FlowToRelay, 6, EndReset, ProgramSide), FlowToRelay, 0,
     FirstOf(6), SeesEnd, SeesReset, 0},
    {"FlipsOneBitToRelay", Flip(FlowToRelay, 5, 0x10), FlowToRelay, 0, Flipped(5, 0x10), StaysOpen, StaysOpen,
     0},
    {"FlipsOneBitToProgram", Flip(FlowToProgram, 0, 0x80), FlowToProgram, 0, Flipped(0, 0x80), StaysOpen,
     StaysOpen, 0},
};

class FaultProxyScriptTest : public FaultProxyTest, public ::testing::WithParamInterface<ProxyCase> {};

TEST_P(FaultProxyScriptTest, DoesWhatTheScriptSays) {
  const ProxyCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Open(c.script));
  // Taken before the send, so the measured time can't come out shorter than the delay itself.
  int64_t sent = FaultNowMilliseconds();
  ASSERT_EQ(SendBytes(Sender(c.flow), Payload()), 1);
  // Shuts down only the sending direction, so the sender's socket can still be read below to see
  // how its own connection fares.
  if (c.senderHalfCloses) shutdown(Sender(c.flow), SHUT_WR);

  // Staying open can only be shown by watching for the whole time, so that wait is kept short: 600
  // ms, or 600 + 400 = 1000 ms for the 400 ms stall, which leaves room for the late bytes. An
  // expected end may take up to 5000 ms, but Observe returns as soon as it comes.
  Observed far =
      Observe(Receiver(c.flow),
              c.receiverEnd == StaysOpen ? QuietMilliseconds + c.lastByteNotBefore : WaitMilliseconds);
  EXPECT_EQ(HexOf(far.bytes), HexOf(c.received));
  EXPECT_STREQ(SocketEndNames[far.end], SocketEndNames[c.receiverEnd]);
  if (c.lastByteNotBefore > 0) EXPECT_GE(far.lastByteAt - sent, c.lastByteNotBefore);
  // The far end has been watched by now, so a short look is enough for a sender expected to stay
  // open. Nothing may come back to it, as the far end sent nothing.
  Observed near = Observe(Sender(c.flow), c.senderEnd == StaysOpen ? 100 : WaitMilliseconds);
  EXPECT_TRUE(near.bytes.empty());
  EXPECT_STREQ(SocketEndNames[near.end], SocketEndNames[c.senderEnd]);
  // The counter must match what got through, not what was sent: 6 of the 16 bytes when the flow
  // ends after 6.
  EXPECT_EQ(ReadFaultFlowStats(&proxy, c.flow).bytesPassed, (int64_t)c.received.size());
}

INSTANTIATE_TEST_SUITE_P(Scripts, FaultProxyScriptTest, ::testing::ValuesIn(ProxyCases),
                         [](const ::testing::TestParamInfo<ProxyCase>& info) {
                           return std::string(info.param.name);
                         });

// Sealed frames behind a 3-byte preamble: one of 2 bytes, one of 40, one of 1.
Bytes FramedFlow() {
  Bytes bytes = {'X', 'Y', 'Z'};
  // A frame is a 4-byte length, low byte first, then the body and 16 more bytes that the length
  // leaves out. With the preamble this makes 3 + 22 + 60 + 21 = 106 bytes. Body and trailing bytes
  // repeat the length value, which tells the frames apart in a hex dump.
  for (uint32_t length : {2u, 40u, 1u}) {
    Bytes frame = {(unsigned char)length, 0, 0, 0};
    frame.resize(4 + length + 16, (unsigned char)length);
    bytes.insert(bytes.end(), frame.begin(), frame.end());
  }
  return bytes;
}

// Offset 25, where the header of the 40-byte frame starts: after the preamble and the whole 2-byte
// frame.
constexpr size_t BigFrameAt = 3 + 4 + 2 + 16;

// The pieces must add up to the 106 bytes of the flow; the test checks this after sending.
struct FrameCase {
  const char* name;
  FaultFlowScript rule;        // which frame to count from, and the fault
  std::vector<size_t> pieces;  // how the sender splits the flow
  Bytes received;
};
void PrintTo(const FrameCase& c, std::ostream* out) { *out << c.name; }

// Skips the 3-byte preamble and then the 2-byte frame, which is shorter than 10. Offsets count
// from the chosen frame's header, so a flip at 4 + 20 hits flow offset 25 + 24 = 49. An offset of
// -1 leaves that fault out, and the mask then has no effect.
FaultFlowScript FrameRule(int64_t flipOffset, int64_t stallAfter) {
  FaultFlowScript rule;
  rule.framesFrom = 3;
  rule.frameLengthAtLeast = 10;
  rule.flipOffset = flipOffset;
  rule.flipMask = 0xFF;
  rule.stallAfter = stallAfter;
  return rule;
}

// The first frame of exactly one byte: the last one.
FaultFlowScript OneByteFrameRule(int64_t flipOffset) {
  FaultFlowScript rule;
  rule.framesFrom = 3;
  // Both bounds are needed: with the lower one alone the 2-byte frame would match first. The match
  // starts at offset 85, so a flip at 4 changes offset 89, its single body byte.
  rule.frameLengthAtLeast = 1;
  rule.frameLengthAtMost = 1;
  rule.flipOffset = flipOffset;
  rule.flipMask = 0xFF;
  return rule;
}

Bytes FramedFlipped(size_t at) {
  Bytes bytes = FramedFlow();
  bytes[at] ^= 0xFF;
  return bytes;
}

Bytes FramedFirst(size_t count) {
  Bytes bytes = FramedFlow();
  bytes.resize(count);
  return bytes;
}

class FaultProxyFrameTest : public FaultProxyTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(FaultProxyFrameTest, CountsFromTheFirstBigFrame) {
  const FrameCase& c = GetParam();
  FaultScript script;
  script.flows[FlowToProgram] = c.rule;
  ASSERT_NO_FATAL_FAILURE(Open(script));
  Bytes flow = FramedFlow();
  size_t at = 0;
  // The pieces 27, 3 and 76 cut the big frame's header in half: the first ends after two of its
  // four bytes, the second brings the other two and one body byte. The proxy must carry its place
  // in the frames from one read to the next.
  for (size_t piece : c.pieces) {
    ASSERT_LE(at + piece, flow.size());
    ASSERT_EQ(SendBytes(relay, Bytes(flow.begin() + (long)at, flow.begin() + (long)(at + piece))), 1);
    at += piece;
    usleep(20000);  // so that each piece arrives as a read of its own
  }
  ASSERT_EQ(at, flow.size());
  // Watches for the full time, so bytes leaking past a stall would show up too.
  Observed seen = Observe(program, QuietMilliseconds);
  EXPECT_EQ(HexOf(seen.bytes), HexOf(c.received));
}

const FrameCase FrameCases[] = {
    {"FlipsInsideTheBigFrame",
     FrameRule(4 + 20, -1),
     {FramedFlow().size()},
     FramedFlipped(BigFrameAt + 4 + 20)},
    {"FindsAHeaderSplitOverReads",
     FrameRule(4 + 20, -1),
     {BigFrameAt + 2, 3, 76},
     FramedFlipped(BigFrameAt + 4 + 20)},
    {"StallsInsideTheBigFrame", FrameRule(-1, 4 + 10), {5, 30, 71}, FramedFirst(BigFrameAt + 4 + 10)},
    {"FlipsInTheFirstOneByteFrame",
     OneByteFrameRule(4),
     {FramedFlow().size()},
     FramedFlipped(BigFrameAt + 4 + 40 + 16 + 4)},
};

INSTANTIATE_TEST_SUITE_P(Frames, FaultProxyFrameTest, ::testing::ValuesIn(FrameCases),
                         [](const ::testing::TestParamInfo<FrameCase>& info) {
                           return std::string(info.param.name);
                         });

// A cut stops both ways at once; neither side hears of it, not even of the other's end.
TEST_F(FaultProxyTest, CutStopsBothWaysSilently) {
  ASSERT_NO_FATAL_FAILURE(Open(FaultScript()));
  Bytes before;
  ASSERT_EQ(SendBytes(program, {1, 2, 3}), 1);
  // Waits for these bytes to arrive before the cut, which proves that the connection worked and
  // leaves nothing of them to be read later.
  ASSERT_EQ(ReceiveBytes(relay, 3, WaitMilliseconds, &before), 1);
  CutFaultProxy(&proxy);
  // The command is taken at the proxy's next turn; a turn needs no byte to come.
  ASSERT_EQ(SendBytes(relay, {4, 5}), 1);
  ASSERT_EQ(SendBytes(program, {6}), 1);
  // Without the cut this half-close would reach the program as an end, as the PassesHalfCloseOn
  // case shows.
  shutdown(relay, SHUT_WR);
  Observed atProgram = Observe(program, QuietMilliseconds);
  Observed atRelay = Observe(relay, QuietMilliseconds);
  EXPECT_TRUE(atProgram.bytes.empty() && atRelay.bytes.empty());
  EXPECT_EQ(atProgram.end, StaysOpen);
  EXPECT_EQ(atRelay.end, StaysOpen);
}

struct CommandCase {
  const char* name;
  FaultSide side;
  FaultEnd how;
  SocketEnd programEnd;
  SocketEnd relayEnd;
};
void PrintTo(const CommandCase& c, std::ostream* out) { *out << c.name; }

class FaultProxyCommandTest : public FaultProxyTest, public ::testing::WithParamInterface<CommandCase> {};

// No payload is sent, so the ends come from the command alone. The side named sees the end asked
// for; the other sees a plain end even when the command was a reset.
TEST_P(FaultProxyCommandTest, EndsOneSideAtOnce) {
  const CommandCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Open(FaultScript()));
  EndFaultSide(&proxy, c.side, c.how);
  EXPECT_STREQ(SocketEndNames[Observe(program, WaitMilliseconds).end], SocketEndNames[c.programEnd]);
  EXPECT_STREQ(SocketEndNames[Observe(relay, WaitMilliseconds).end], SocketEndNames[c.relayEnd]);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, FaultProxyCommandTest,
    ::testing::Values(CommandCase{"ResetProgram", ProgramSide, EndReset, SeesReset, SeesEnd},
                      CommandCase{"ResetRelay", RelaySide, EndReset, SeesEnd, SeesReset},
                      CommandCase{"CloseProgram", ProgramSide, EndClose, SeesEnd, SeesEnd}),
    [](const ::testing::TestParamInfo<CommandCase>& info) { return std::string(info.param.name); });

// No relay listening: the program's connection is reset at once.
TEST(FaultProxyTargetTest, ProgramIsResetWhenTheRelayRefuses) {
  uint16_t refusingPort = 0;
  int refusing = BindRefusingPort(&refusingPort);
  ASSERT_GE(refusing, 0);
  FaultProxy proxy;
  ASSERT_EQ(StartFaultProxy(&proxy, refusingPort, FaultScript()), 1);
  int program = ConnectLoopback(proxy.port);
  ASSERT_GE(program, 0);
  // Connecting succeeds because the proxy itself is listening; the relay's refusal shows only
  // afterwards, as a reset.
  EXPECT_EQ(Observe(program, WaitMilliseconds).end, SeesReset);
  CloseSocket(&program);
  StopFaultProxy(&proxy);
  CloseSocket(&refusing);
}

// The standalone program: its options make the same script, its commands the same calls.
TEST(FaultProxyProgramTest, FlipsByOptionAndResetsByCommand) {
  uint16_t relayPort = 0;
  int relayListener = ListenLoopback(4, &relayPort);
  ASSERT_GE(relayListener, 0);
  ChildProcess program;
  ASSERT_EQ(StartChild(
                &program,
                {FAULT_PROXY_PROGRAM, "--target", std::to_string(relayPort), "--flip", "to-relay:2:0x10"}, 1),
            1);
  std::string line;
  ASSERT_EQ(ReadChildLine(&program, WaitMilliseconds, &line), 1);
  ASSERT_EQ(line.rfind("listen=127.0.0.1:", 0), 0u) << line;
  int client = ConnectLoopback((uint16_t)atoi(line.c_str() + 17));
  int relay = AcceptWithin(relayListener, WaitMilliseconds);
  ASSERT_GE(client, 0);
  ASSERT_GE(relay, 0);
  ASSERT_EQ(SendBytes(client, {1, 2, 3, 4}), 1);
  Bytes got;
  ASSERT_EQ(ReceiveBytes(relay, 4, WaitMilliseconds, &got), 1);
  // Offset 2 is the third byte: 3 ^ 0x10 = 0x13, with its neighbours unchanged.
  EXPECT_EQ(got, Bytes({1, 2, 3 ^ 0x10, 4}));
  ASSERT_EQ(WriteChildLine(&program, "reset program"), 1);
  EXPECT_EQ(Observe(client, WaitMilliseconds).end, SeesReset);
  EXPECT_EQ(Observe(relay, WaitMilliseconds).end, SeesEnd);
  // The end of its command input is what the program must exit on, with code 0. Setting the field
  // to -1 keeps it from naming a closed descriptor when StopChild runs.
  close(program.input);
  program.input = -1;
  EXPECT_EQ(WaitChild(&program, WaitMilliseconds), 0);
  StopChild(&program);
  CloseSocket(&client);
  CloseSocket(&relay);
  CloseSocket(&relayListener);
}

}  // namespace
