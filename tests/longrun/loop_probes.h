// The Linux side of the long runs: the real relay and two sharing probes
// under Wine in their loop modes, so that one host process and one viewer
// process hold session after session through the same relay.
#pragma once

#include "tests/support/relay_process.h"
#include "tests/support/child_process.h"

#include <map>
#include <string>

struct LoopProbes {
  RelayProcess relay = {};
  ChildProcess host;
  ChildProcess viewer;
};

using Figures = std::map<std::string, std::string>;

// How a session of the leak run ends, taken in turn.
enum LoopEnding { ViewerStops, HostStops, ViewerConnectionCut, HostConnectionCut, LoopEndings };
const char* LoopEndingName(int ending);

// What each end printed as its session ended.
struct LoopEnd {
  std::string sentence;  // the text of "session 7 ..."
  Figures figures;       // the "host ..." or "viewer ..." line
  Figures teardown;      // the "final ..." line
  Figures resources;     // the "resources ..." line once the session had ended
};

// Starts the relay and both probes; *hostIdle and *viewerIdle get their
// resources before the first session. 1, or 0 and *error.
int StartLoopProbes(LoopProbes* probes, Figures* hostIdle, Figures* viewerIdle, std::string* error);

// Invitation, join, approval with "Allow control": 1 once the host shares
// and the viewer views.
int OpenLoopSession(LoopProbes* probes, std::string* error);

// Ends the open session the given way and reads what both ends printed.
int EndLoopSession(LoopProbes* probes, int ending, LoopEnd* host, LoopEnd* viewer, std::string* error);

// "sample" on one probe: its "sample frames=N private=P" line.
Figures SampleProbe(ChildProcess* probe);

void StopLoopProbes(LoopProbes* probes);

// Open descriptors of the relay process, from /proc.
int RelayOpenDescriptors(const RelayProcess* relay);

// A whole number from the environment, or fallback.
int EnvironmentNumber(const char* name, int fallback);

long long Number(const Figures& figures, const std::string& key);
