// Sessions for the fault tests: a host and a viewer probe running the whole
// session thread, the real relay, the fault proxy in front of one of the two,
// and the timed end each probe must reach, read from both probes at once.
#pragma once

#include "tests/support/session_probe_driver.h"
#include "tests/support/fault_proxy.h"

#include <cstdint>
#include <string>
#include <vector>

enum ProbeRole { HostProbe, ViewerProbe };

// The end one probe must print and when: "session 7 SENTENCE", between
// earliest and latest milliseconds after the fault's reference time.
struct EndBound {
  const char* sentence;
  int earliest;
  int latest;
};

constexpr int AtOnceMilliseconds = 3000;  // "at once", on a loaded machine under Wine

// What a probe printed up to and including its SessionEnded line.
struct EndSeen {
  std::vector<std::string> before;  // the lines that came before it
  std::string endLine;              // empty when none came within the limit
  int64_t at = -1;                  // FaultNowMilliseconds() when it came
};

// The lines each role prints after its first one, when nothing goes wrong.
std::vector<std::string> NormalHostLines();    // consent prompt, sharing
std::vector<std::string> NormalViewerLines();  // awaiting approval, viewing

class FaultSessionTest : public SessionTest {
 protected:
  FaultProxy proxy;
  int64_t relayKilledAt = -1;

  void TearDown() override;

  // The proxy in front of the relay with this script; the end behind it connects to proxy.port.
  void StartProxy(const FaultScript& script);
  uint16_t PortFor(ProbeRole role, ProbeRole behindProxy) const;
  // A host up to "Invitation ready for 3 minutes" and a viewer with its invitation.
  void StartHostAt(uint16_t port);
  void StartViewerAt(uint16_t port);
  // Both probes, the one named behind the proxy, and "Allow control" taken at the prompt.
  void StartApprovedPair(ProbeRole behindProxy, const FaultScript& script);
  void KillRelay();

  // Reads both probes (viewer may be absent) until each has printed its end line.
  void AwaitEnds(EndSeen* hostSeen, EndSeen* viewerSeen, int milliseconds);
  // The end line, its time after the reference, the lines before it (a prefix
  // of the normal ones, at least minBefore of them), the clean-end line, and
  // the probe's exit. Prints the time it took.
  void ExpectEnd(SessionProbe* probe, const EndSeen& seen, const EndBound& bound, int64_t reference,
                 size_t minBefore, const char* label, const char* referenceName = "the fault");

  // After the fault: a fresh pair of probes on a working relay (a new one when
  // it was killed) is approved, shares, and ends when the viewer stops.
  void ExpectNextSessionWorks();
};
