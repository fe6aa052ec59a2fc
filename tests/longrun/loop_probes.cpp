// Two sharing probes in their loop modes through one relay.
#include "tests/longrun/loop_probes.h"

#include "tests/support/sharing_probe_driver.h"

#include <dirent.h>

#include <cstdlib>

namespace {

// Bounds each wait on its own, not a whole step: ReadSessionEnd makes up to five such waits per
// probe, so one ending may take minutes before it fails.
constexpr int ProbeMilliseconds = 60000;

// Hands back the 0 that means failure here, so a caller can set the error and leave in one return
// statement.
int Fail(std::string* error, const std::string& text) {
  *error = text;
  return 0;
}

int StartLoopProbe(ChildProcess* probe, const char* mode, int port) {
  return StartChild(probe, {"wine", SharingProbeProgram(), mode, std::to_string(port)}, 1);
}

// The lines a probe prints once its session thread has exited, up to "ready".
int ReadSessionEnd(ChildProcess* probe, const char* role, LoopEnd* end, std::string* error) {
  std::string skipped;
  std::string ended = WaitForProbeLine(probe, "session 7 ", ProbeMilliseconds, &skipped);
  if (ended.empty()) return Fail(error, std::string(role) + " did not end; it printed:\n" + skipped);
  // "session 7 " is 10 characters long, so "session 7 Session closed" leaves "Session closed".
  end->sentence = ended.substr(10);
  // The waits follow the order in which the probe prints these lines. A wait reads past lines that
  // do not match, so asking for a later line first would lose the earlier ones.
  std::string figures = WaitForProbeLine(probe, std::string(role) + " ", ProbeMilliseconds);
  std::string teardown = WaitForProbeLine(probe, "final ", ProbeMilliseconds);
  std::string resources = WaitForProbeLine(probe, "resources ", ProbeMilliseconds);
  if (figures.empty() || teardown.empty() || resources.empty())
    return Fail(error, std::string(role) + " printed no figures after its end");
  if (WaitForProbeLine(probe, "ready", ProbeMilliseconds).empty())
    return Fail(error, std::string(role) + " is not ready for the next session");
  end->figures = ParseFigures(figures);
  end->teardown = ParseFigures(teardown);
  end->resources = ParseFigures(resources);
  return 1;
}

}  // namespace

const char* LoopEndingName(int ending) {
  static const char* const names[] = {"viewer stops", "host stops", "viewer's connection cut",
                                      "host's connection cut"};
  // The names stand in the order of LoopEnding. The remainder lets a running count be passed: 5 %
  // 4 gives 1, "host stops".
  return names[ending % LoopEndings];
}

int StartLoopProbes(LoopProbes* probes, Figures* hostIdle, Figures* viewerIdle, std::string* error) {
  // The relay comes first because both probes are given its port on their command line.
  if (!StartRelay(&probes->relay, {}, LUMAVANE_RELAY_PROGRAM))
    return Fail(error, "the relay did not start: " + ReadRelayLog(&probes->relay));
  if (!StartLoopProbe(&probes->host, "host-loop", probes->relay.port) ||
      !StartLoopProbe(&probes->viewer, "viewer-loop", probes->relay.port))
    return Fail(error, "could not start the probes");
  std::string host = WaitForProbeLine(&probes->host, "resources ", ProbeMilliseconds);
  std::string viewer = WaitForProbeLine(&probes->viewer, "resources ", ProbeMilliseconds);
  if (host.empty() || viewer.empty()) return Fail(error, "the probes did not start");
  if (WaitForProbeLine(&probes->host, "ready", ProbeMilliseconds).empty() ||
      WaitForProbeLine(&probes->viewer, "ready", ProbeMilliseconds).empty())
    return Fail(error, "the probes are not ready");
  *hostIdle = ParseFigures(host);
  *viewerIdle = ParseFigures(viewer);
  return 1;
}

int OpenLoopSession(LoopProbes* probes, std::string* error) {
  WriteChildLine(&probes->host, "begin");
  std::string invitation = WaitForProbeLine(&probes->host, "invitation ", ProbeMilliseconds);
  // "invitation " takes 11 characters and the invitation itself 26. The empty string of a wait
  // that timed out fails this check too.
  if (invitation.size() != 11 + 26) return Fail(error, "the host minted no invitation");
  if (WaitForProbeLine(&probes->host, "session 2 ", ProbeMilliseconds).empty())
    return Fail(error, "the host's room did not open");
  // The viewer joins only after the host has reported its room open; before that there would be no
  // room to join.
  WriteChildLine(&probes->viewer, "join " + invitation.substr(11));
  if (WaitForProbeLine(&probes->host, "session 4 ", ProbeMilliseconds).empty())
    return Fail(error, "the host was not asked to approve");
  WriteChildLine(&probes->host, "decide 2");
  if (WaitForProbeLine(&probes->host, "session 5 ", ProbeMilliseconds).empty())
    return Fail(error, "the host does not share");
  if (WaitForProbeLine(&probes->viewer, "session 6 ", ProbeMilliseconds).empty())
    return Fail(error, "the viewer does not view");
  return 1;
}

int EndLoopSession(LoopProbes* probes, int ending, LoopEnd* host, LoopEnd* viewer, std::string* error) {
  // Indexed by LoopEnding like the names: the command says how the session ends, and `side` says
  // which probe receives it.
  static const char* const commands[] = {"stop", "stop", "cut", "cut"};
  ChildProcess* side = ending == ViewerStops || ending == ViewerConnectionCut ? &probes->viewer : &probes->host;
  WriteChildLine(side, commands[ending % LoopEndings]);
  // If the host's end cannot be read, the viewer's is not tried, and the error is the host's.
  return ReadSessionEnd(&probes->host, "host", host, error) &&
         ReadSessionEnd(&probes->viewer, "viewer", viewer, error);
}

Figures SampleProbe(ChildProcess* probe) {
  WriteChildLine(probe, "sample");
  return ParseFigures(WaitForProbeLine(probe, "sample ", ProbeMilliseconds));
}

void StopLoopProbes(LoopProbes* probes) {
  // Both are told to quit before either is waited for, so they wind down together; the relay stays
  // up until they are done.
  WriteChildLine(&probes->host, "quit");
  WriteChildLine(&probes->viewer, "quit");
  WaitChild(&probes->host, 10000);
  WaitChild(&probes->viewer, 10000);
  StopChild(&probes->host);
  StopChild(&probes->viewer);
  // The pid is still 0 if no relay was ever started.
  if (probes->relay.pid > 0) StopRelay(&probes->relay);
}

int RelayOpenDescriptors(const RelayProcess* relay) {
  std::string path = "/proc/" + std::to_string(relay->pid) + "/fd";
  DIR* directory = opendir(path.c_str());
  // A negative count also ends the wait in SettledDescriptors at once, as it is never above the
  // level.
  if (directory == nullptr) return -1;
  int count = 0;
  while (dirent* entry = readdir(directory))
    if (entry->d_name[0] != '.') count++;
  closedir(directory);
  return count;
}

int EnvironmentNumber(const char* name, int fallback) {
  const char* text = getenv(name);
  // Unset, zero, negative and non-numeric values all give the fallback.
  return text != nullptr && atoi(text) > 0 ? atoi(text) : fallback;
}

long long Number(const Figures& figures, const std::string& key) {
  auto found = figures.find(key);
  // A missing key gives -1, which differs from a reported 0: a check that "unacked" equals 0 fails
  // when the figure was not printed.
  return found == figures.end() ? -1 : atoll(found->second.c_str());
}
