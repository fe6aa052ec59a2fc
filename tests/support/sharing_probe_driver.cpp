// Whole sharing sessions through the real relay, driven from Linux.
#include "tests/support/sharing_probe_driver.h"

#include <unistd.h>

#include <sstream>

namespace {

// Brings a relay, a host probe and a viewer probe to a running sharing session, then stops it and
// collects the figures both ends print. The order in OpenSharingSession is forced: the host needs
// the relay's port, the viewer needs the host's invitation, and the decision can only answer the
// host's request. WaitForProbeLine paces these steps by discarding lines until the awaited one
// appears. A failed open leaves the processes it started in the session, so CloseSharingSession is
// needed after either result.
constexpr int ProbeStartMilliseconds = 60000;
constexpr int DecisionAllowControl = 2;

int StartProbe(ChildProcess* probe, const std::vector<std::string>& arguments) {
  std::vector<std::string> command = {"wine", SharingProbeProgram()};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return StartChild(probe, command, 1);
}

int Fail(std::string* error, const std::string& text) {
  *error = text;
  return 0;
}

}  // namespace

std::string SharingProbeProgram() { return LUMAVANE_SHARING_PROBE; }

std::string WaitForProbeLine(ChildProcess* probe, const std::string& prefix, int milliseconds,
                             std::string* skipped) {
  std::string line;
  // The limit applies to each read, not to the whole wait: with 60 seconds, a probe printing some
  // other line every 50 seconds keeps this loop going. Lines passed over are lost to later calls.
  while (ReadChildLine(probe, milliseconds, &line)) {
    if (line.rfind(prefix, 0) == 0) return line;
    if (skipped != nullptr) *skipped += line + "\n";
  }
  return "";
}

int OpenSharingSession(SharingSession* session, const std::string& relayProgram, std::string* error) {
  if (access(SharingProbeProgram().c_str(), R_OK) != 0)
    return Fail(error, "no sharing probe at " + SharingProbeProgram() + " (build the windows preset first)");
  if (!StartRelay(&session->relay, {}, relayProgram.c_str()))
    return Fail(error, "the relay did not start: " + ReadRelayLog(&session->relay));
  std::string port = std::to_string(session->relay.port);
  if (!StartProbe(&session->host, {"host", port})) return Fail(error, "could not start the host");
  std::string invitation = WaitForProbeLine(&session->host, "invitation ", ProbeStartMilliseconds);
  // 11 characters of prefix plus 26 of invitation. A time-out gives "", whose size of 0 fails the
  // same test.
  if (invitation.size() != 11 + 26) return Fail(error, "the host minted no invitation");
  // The space after the number ends the match there, so "session 2 " does not accept a state such
  // as 20.
  if (WaitForProbeLine(&session->host, "session 2 ", ProbeStartMilliseconds).empty())
    return Fail(error, "the host's room did not open");
  if (!StartProbe(&session->viewer, {"viewer", port, invitation.substr(11)}))
    return Fail(error, "could not start the viewer");
  if (WaitForProbeLine(&session->host, "session 4 ", ProbeStartMilliseconds).empty())
    return Fail(error, "the host was not asked to approve");
  WriteChildLine(&session->host, "decide " + std::to_string(DecisionAllowControl));
  if (WaitForProbeLine(&session->host, "session 5 ", ProbeStartMilliseconds).empty())
    return Fail(error, "the host does not share");
  if (WaitForProbeLine(&session->viewer, "session 6 ", ProbeStartMilliseconds).empty())
    return Fail(error, "the viewer does not view");
  return 1;
}

int FinishSharingSession(SharingSession* session, std::string* hostLine, std::string* viewerLine,
                         std::string* error) {
  // Only the viewer is told to stop; the host is expected to print its figures without a command.
  // Both lines are read before either is checked, so the caller gets the one that came even when
  // the other is missing.
  WriteChildLine(&session->viewer, "stop");
  *viewerLine = WaitForProbeLine(&session->viewer, "viewer ", ProbeStartMilliseconds);
  *hostLine = WaitForProbeLine(&session->host, "host ", ProbeStartMilliseconds);
  if (viewerLine->empty()) return Fail(error, "the viewer printed no figures");
  if (hostLine->empty()) return Fail(error, "the host printed no figures");
  return 1;
}

void CloseSharingSession(SharingSession* session) {
  StopChild(&session->viewer);
  StopChild(&session->host);
  // A session whose relay was never started still has pid 0 from its initializer, and there is
  // nothing to stop.
  if (session->relay.pid > 0) StopRelay(&session->relay);
}

std::map<std::string, std::string> ParseFigures(const std::string& line) {
  std::map<std::string, std::string> figures;
  std::istringstream words(line);
  std::string word;
  while (words >> word) {
    size_t equals = word.find('=');
    // Splits at the first '=', so "host frames=120 mode=a=b" gives frames "120" and mode "a=b",
    // while "host" is skipped. A repeated key keeps its last value.
    if (equals != std::string::npos) figures[word.substr(0, equals)] = word.substr(equals + 1);
  }
  return figures;
}
