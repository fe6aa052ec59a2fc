// Faults during the rendezvous and the approval: a table row says where the
// proxy sits, its script, and how and when each end must come back. The rows
// are split between a fast and a slow program.
#pragma once

#include "tests/faults/fault_session.h"

#include <ostream>

// Wire offsets, counted from the first byte of each flow.
constexpr int64_t HelloBytes = 21;
constexpr int64_t NonceBytes = 16;
constexpr int64_t HeaderBytes = 4;
constexpr int64_t RequestFrameBytes = 4 + 1 + 16;
// Viewer to relay: hello, nonce, request.
constexpr int64_t ViewerNonceAt = HelloBytes;
constexpr int64_t RequestAt = ViewerNonceAt + NonceBytes;
// Relay to viewer: 'P', host nonce, grant.
constexpr int64_t HostNonceAt = 1;
constexpr int64_t GrantAt = HostNonceAt + NonceBytes;
// Relay to host: 'W', 'P', viewer nonce.
constexpr int64_t ViewerNonceAtHost = 2;

// What the ends' times are measured from.
enum HandshakeReference {
  FromFlowFault,  // the proxy's fault time in faultFlow
  FromDecision,   // the moment the host's user allowed control
};

struct HandshakeFault {
  const char* name;
  ProbeRole behind;  // the end whose connection runs through the proxy
  FaultScript script;
  FaultFlowId faultFlow;
  HandshakeReference reference;
  int decides;  // the host's user allows control at the prompt
  EndBound host;
  size_t hostLinesBefore;  // normal lines the host prints at least before its end
  EndBound viewer;
  size_t viewerLinesBefore;
};
void PrintTo(const HandshakeFault& fault, std::ostream* out);
std::string HandshakeFaultName(const ::testing::TestParamInfo<HandshakeFault>& info);

FaultScript FlipScript(FaultFlowId flow, int64_t offset, unsigned char mask);
// The end behind the proxy is reset once this many bytes of the flow have passed.
FaultScript ResetScript(FaultFlowId flow, int64_t after);

class HandshakeFaultTest : public FaultSessionTest, public ::testing::WithParamInterface<HandshakeFault> {
 protected:
  // Starts the pair with the proxy armed, takes the decision when the row
  // asks, and checks both ends and a next session.
  void RunHandshakeFault(const HandshakeFault& fault);
};
