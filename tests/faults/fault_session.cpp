// Fault sessions: probes started behind the proxy or straight at the relay,
// both probes read at once so that each end line is timed as it arrives.
#include "tests/faults/fault_session.h"

#include <signal.h>

#include <cstdio>

namespace {

// Runs host and viewer probes as child processes and checks how their sessions end after a fault.
// A test starts the proxy, then the host, then the viewer, since the viewer needs the host's
// invitation; the role named as behind the proxy gets its port and the other goes straight to the
// relay. AwaitEnds then reads both probes in turn into EndSeen records, and ExpectEnd holds such a
// record against the allowed sentence and time. ExpectNextSessionWorks finally runs a whole
// session without the proxy.
constexpr int LineSliceMilliseconds = 20;  // how long one probe is read before the other

const char Approved[] = "Remote control active";

// The space after the 7 belongs to the match: "session 70" would not count as an end.
int IsEndLine(const std::string& line) { return line.rfind("session 7 ", 0) == 0; }

// One slice of reading; 1 once the probe's end line (or the end of its output) has come.
int ReadEndSlice(SessionProbe* probe, EndSeen* seen) {
  std::string line;
  // No line means one of two things: the slice ran out, and the probe is read again later, or its
  // output is closed, and waiting is over with endLine still empty.
  if (!ReadChildLine(&probe->child, LineSliceMilliseconds, &line)) return probe->child.output < 0;
  if (IsEndLine(line)) {
    seen->endLine = line;
    seen->at = FaultNowMilliseconds();
    return 1;
  }
  seen->before.push_back(line);
  return 0;
}

// Order counts and an empty list passes, since a fault may strike before a probe has printed
// anything more.
int IsPrefixOf(const std::vector<std::string>& lines, const std::vector<std::string>& normal) {
  if (lines.size() > normal.size()) return 0;
  for (size_t i = 0; i < lines.size(); i++)
    if (lines[i] != normal[i]) return 0;
  return 1;
}

}  // namespace

std::vector<std::string> NormalHostLines() {
  return {SessionLine(4, "A viewer has your invitation"), SessionLine(5, Approved)};
}

std::vector<std::string> NormalViewerLines() {
  return {SessionLine(3, "Waiting for host approval"), SessionLine(6, "Remote control")};
}

void FaultSessionTest::TearDown() {
  StopFaultProxy(&proxy);
  SessionTest::TearDown();
}

void FaultSessionTest::StartProxy(const FaultScript& script) {
  ASSERT_EQ(StartFaultProxy(&proxy, relay.port, script), 1);
}

uint16_t FaultSessionTest::PortFor(ProbeRole role, ProbeRole behindProxy) const {
  return role == behindProxy ? proxy.port : relay.port;
}

void FaultSessionTest::StartHostAt(uint16_t port) {
  std::string error;
  ASSERT_EQ(StartHostProbe(&host, port, &error), 1) << error;
  ASSERT_EQ(NextProbeLine(&host), SessionLine(2, "Invitation ready for 3 minutes"));
}

void FaultSessionTest::StartViewerAt(uint16_t port) {
  std::string error;
  ASSERT_EQ(StartViewerProbe(&viewer, port, host.invitation, &error), 1) << error;
}

// The decision is sent only after the host has printed its prompt line, which this reads and so
// takes out of the output.
void FaultSessionTest::StartApprovedPair(ProbeRole behindProxy, const FaultScript& script) {
  ASSERT_NO_FATAL_FAILURE(StartProxy(script));
  ASSERT_NO_FATAL_FAILURE(StartHostAt(PortFor(HostProbe, behindProxy)));
  ASSERT_NO_FATAL_FAILURE(StartViewerAt(PortFor(ViewerProbe, behindProxy)));
  ASSERT_EQ(NextProbeLine(&host), NormalHostLines()[0]);
  SendProbeCommand(&host, "decide 2");
}

void FaultSessionTest::KillRelay() {
  // Taken before the kill, so the time measured from it is never too short.
  relayKilledAt = FaultNowMilliseconds();
  StopRelay(&relay, SIGKILL);
}

void FaultSessionTest::AwaitEnds(EndSeen* hostSeen, EndSeen* viewerSeen, int milliseconds) {
  int64_t deadline = FaultNowMilliseconds() + milliseconds;
  int hostDone = 0;
  // A null viewerSeen counts the viewer as done, so its probe is not touched.
  int viewerDone = viewerSeen == nullptr;
  while ((!hostDone || !viewerDone) && FaultNowMilliseconds() < deadline) {
    // A probe that is done is not read again, which leaves its clean-end line for ExpectEnd. The
    // deadline is checked between rounds, so the wait can run over by about two slices, 40 ms.
    if (!hostDone) hostDone = ReadEndSlice(&host, hostSeen);
    if (!viewerDone) viewerDone = ReadEndSlice(&viewer, viewerSeen);
  }
}

void FaultSessionTest::ExpectEnd(SessionProbe* probe, const EndSeen& seen, const EndBound& bound,
                                 int64_t reference, size_t minBefore, const char* label,
                                 const char* referenceName) {
  // The role is told by address, so the probe passed in must be the fixture's own host or viewer.
  const std::vector<std::string> normal = probe == &host ? NormalHostLines() : NormalViewerLines();
  EXPECT_TRUE(IsPrefixOf(seen.before, normal) && seen.before.size() >= minBefore)
      << label << ": unexpected lines before the end, the first: '"
      << (seen.before.empty() ? std::string() : seen.before[0]) << "'";
  EXPECT_EQ(seen.endLine, SessionLine(7, bound.sentence)) << label;
  // Either time is -1 when it was never set, and a difference taken from that would mean nothing,
  // so it is reported as a failure.
  if (seen.at >= 0 && reference >= 0) {
    int64_t took = seen.at - reference;
    // Printed before the checks, so the log has the measured time even when it is out of bounds.
    printf("[ measured ] %s: \"%s\" %lld ms after %s (allowed %d..%d)\n", label, bound.sentence,
           (long long)took, referenceName, bound.earliest, bound.latest);
    fflush(stdout);
    EXPECT_GE(took, bound.earliest) << label;
    EXPECT_LE(took, bound.latest) << label;
  } else {
    ADD_FAILURE() << label << ": no end line, or no time of the fault to measure it from";
  }
  EXPECT_EQ(NextProbeLine(probe), CleanEndLine) << label;
  EXPECT_EQ(WaitChild(&probe->child, 30000), 0) << label << ": the probe must exit once the session ended";
}

void FaultSessionTest::ExpectNextSessionWorks() {
  StopProbe(&host);
  StopProbe(&viewer);
  StopFaultProxy(&proxy);
  // A relay that is still running is kept, so this also shows that it survived the fault; one that
  // was killed is replaced from a blank state.
  if (relay.pid <= 0) {
    relay = {};
    ASSERT_EQ(StartRelay(&relay, {}, LUMAVANE_RELAY_PLAIN_PATH), 1) << ReadRelayLog(&relay);
  }
  // Fresh objects, so no invitation or child state of the old probes reaches the new session.
  host = SessionProbe();
  viewer = SessionProbe();
  ASSERT_NO_FATAL_FAILURE(StartHostAt(relay.port));
  ASSERT_NO_FATAL_FAILURE(StartViewerAt(relay.port));
  ASSERT_EQ(NextProbeLine(&host), NormalHostLines()[0]);
  SendProbeCommand(&host, "decide 2");
  EXPECT_EQ(NextProbeLine(&host), NormalHostLines()[1]);
  EXPECT_EQ(NextProbeLine(&viewer), NormalViewerLines()[0]);
  EXPECT_EQ(NextProbeLine(&viewer), NormalViewerLines()[1]);
  SendProbeCommand(&viewer, "stop");
  ExpectCleanEnd(&viewer, "Session closed");
  ExpectCleanEnd(&host, "Sharing stopped");
}
