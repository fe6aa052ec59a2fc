// Faults while the host shares: a table row says where the proxy sits, what
// fault strikes at which moment of the sharing stages, and how and when each
// end must come back. The rows are split between a fast and a slow program.
#pragma once

#include "tests/faults/fault_session.h"

#include <ostream>

// When during sharing the fault strikes. DuringKeepAlives: on the 1-byte
// messages (keep-alives, their answers, acknowledgements), or by command once
// the viewer's first 1-byte message is through. MidFrame: inside the first
// screen frame toward the viewer (the first sealed frame of at least
// BigFrameLength bytes), by script, or by command once the script's stall
// there has begun.
enum SharingMoment { DuringKeepAlives, MidFrame };

enum SharingFaultKind {
  ScriptedFault,  // the proxy's script, armed from the start, does it
  CutBothWays,    // the proxy is cut at the moment
  ResetOneSide,   // the proxy resets the end behind it at the moment (and closes the relay side)
  RelayKilled,    // the relay gets SIGKILL at the moment
};

// What each end's time is measured from.
enum SharingReference {
  FromTheFault,            // the proxy's fault time, or the kill
  FromLastByteTowardEach,  // each end: the last byte the proxy passed toward it
  FromTheStallsEnd,        // the end of the script's stall toward the host, when its held bytes go on
};

struct SharingFault {
  const char* name;
  SharingMoment moment;
  ProbeRole behind;  // the end whose connection runs through the proxy
  SharingFaultKind kind;
  FaultScript script;
  SharingReference reference;
  EndBound host;
  EndBound viewer;
  int heldKey;  // 0, or a virtual key the viewer holds down on the host before the fault
};
void PrintTo(const SharingFault& fault, std::ostream* out);
std::string SharingFaultName(const ::testing::TestParamInfo<SharingFault>& info);

// Where the sharing stages' sealed frames begin, counted from the first byte of each flow.
int64_t SharingTowardViewerAt(ProbeRole behind);  // right after the grant
int64_t SharingTowardHostAt(ProbeRole behind);    // right after the request
constexpr int64_t SignalFrameBytes = 4 + 1 + 16;
constexpr int64_t SealedHeaderBytes = 4;
// Any key frame of a whole screen is longer; no other message comes near it.
constexpr uint32_t BigFrameLength = 1024;
constexpr int64_t MidFrameOffset = SealedHeaderBytes + BigFrameLength / 2;

// A flipped bit in the first 1-byte message of the sharing stage in the flow
// (a keep-alive toward the viewer; a keep-alive answer or an acknowledgement
// toward the host), at this offset of its sealed frame.
FaultScript FlipInFirstSignal(ProbeRole behind, FaultFlowId flow, int64_t offset, unsigned char mask);

// Toward the viewer, MidFrameOffset bytes into the first big frame: one bit
// flipped, a stall for good, or the end behind the proxy reset (the proxy then
// closes its relay side).
FaultScript FlipInFirstBigFrame(ProbeRole behind, unsigned char mask);
FaultScript StallInFirstBigFrame(ProbeRole behind);
FaultScript ResetInFirstBigFrame(ProbeRole behind);

// Toward the host, the viewer's first input message passes (the held key's
// key-down); the flow then stalls for stallMilliseconds, and the first byte of
// the next message's sealed part passes flipped.
FaultScript FlipAfterFirstInput(ProbeRole behind, int stallMilliseconds);

class SharingFaultTest : public FaultSessionTest, public ::testing::WithParamInterface<SharingFault> {
 protected:
  // Approves a pair with the proxy in front of one end, lets sharing reach the
  // fault's moment, strikes, and checks both ends and a next session.
  void RunSharingFault(const SharingFault& fault);
  // The viewer sends the key's key-down; the host shows it held.
  void HoldKeyOnHost(int virtualKey);
  void AwaitMoment(const SharingFault& fault);
  int64_t FaultReference(const SharingFault& fault, ProbeRole end);
};
