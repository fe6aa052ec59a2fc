// The Linux side of whole sharing sessions: the real relay on a free port and
// two sharing probes under Wine (host and viewer, the program's own session
// code), approved with "Allow control", then steered by command lines. Used by
// the sharing tests and the sharing benchmark.
#pragma once

#include "tests/support/child_process.h"
#include "tests/support/relay_process.h"

#include <map>
#include <string>

struct SharingSession {
  RelayProcess relay = {};
  ChildProcess host;
  ChildProcess viewer;
};

// Path of the probe program (the windows preset builds it).
std::string SharingProbeProgram();

// Relay, host, viewer, approval: 1 once the host shares and the viewer views,
// else *error says where it stopped.
int OpenSharingSession(SharingSession* session, const std::string& relayProgram, std::string* error);

// Reads lines until one starts with prefix; that line, or "" when none came
// within the limit. Lines passed over are appended to *skipped when given.
std::string WaitForProbeLine(ChildProcess* probe, const std::string& prefix, int milliseconds,
                             std::string* skipped = nullptr);

// Stops the viewer and reads both ends' figure lines ("host ...", "viewer ...").
int FinishSharingSession(SharingSession* session, std::string* hostLine, std::string* viewerLine,
                         std::string* error);

void CloseSharingSession(SharingSession* session);

// The key=value fields of a figure line.
std::map<std::string, std::string> ParseFigures(const std::string& line);
