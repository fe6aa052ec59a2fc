// Faults while the host shares: a table row says where the proxy sits, what
// fault strikes at which moment of the sharing stages, and how and when each
// end must come back. The rows are split between a fast and a slow program.
#pragma once

#include "tests/faults/fault_session.h"

#include <ostream>

// When during sharing the fault strikes. While no picture is sent, only the
// keep-alive exchange runs: the fault strikes after its first round trip.
// (A MidFrame moment joins once frames flow: the fault inside a frame's bytes.)
enum SharingMoment { DuringKeepAlives };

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
};
void PrintTo(const SharingFault& fault, std::ostream* out);
std::string SharingFaultName(const ::testing::TestParamInfo<SharingFault>& info);

// Wire offsets of the first keep-alive and its answer, counted from the first byte of each flow.
int64_t FirstKeepAliveAt(ProbeRole behind);  // the host's first keep-alive, in the flow toward the viewer
int64_t FirstKeepAliveAnswerAt(ProbeRole behind);  // the viewer's answer to it, in the flow toward the host
constexpr int64_t SignalFrameBytes = 4 + 1 + 16;
constexpr int64_t SealedHeaderBytes = 4;

class SharingFaultTest : public FaultSessionTest, public ::testing::WithParamInterface<SharingFault> {
 protected:
  // Approves a pair with the proxy in front of one end, lets sharing reach the
  // fault's moment, strikes, and checks both ends and a next session.
  void RunSharingFault(const SharingFault& fault);
};
