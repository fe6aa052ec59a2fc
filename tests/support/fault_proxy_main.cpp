// The fault proxy as a small program, for scripts and hand tests:
//
//   fault_proxy --target PORT [--delay MS] [--stall FLOW:AFTER:MS] [--flip FLOW:OFFSET:MASK]
//               [--end FLOW:AFTER:close|reset:program|relay] [--frames FLOW:FROM:LENGTH]
//
// FLOW is to-relay or to-program; a stall of 0 ms holds the flow for good.
// --frames makes that flow's stall, flip and end count from the first sealed
// frame, from byte FROM on, whose length is at least LENGTH.
// It prints "listen=127.0.0.1:PORT" and serves one connection; commands on
// standard input, one a line: "cut", "reset program", "reset relay", "close
// program", "close relay", "stats". It stops at the end of its input.
#include "tests/support/fault_proxy.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int ParseFlow(const char* text, FaultFlowId* flow) {
  if (strcmp(text, "to-relay") != 0 && strcmp(text, "to-program") != 0) return 0;
  *flow = strcmp(text, "to-relay") == 0 ? FlowToRelay : FlowToProgram;
  return 1;
}

int ParseSide(const char* text, FaultSide* side) {
  if (strcmp(text, "program") != 0 && strcmp(text, "relay") != 0) return 0;
  *side = strcmp(text, "program") == 0 ? ProgramSide : RelaySide;
  return 1;
}

int ParseEnd(const char* text, FaultEnd* how) {
  if (strcmp(text, "close") != 0 && strcmp(text, "reset") != 0) return 0;
  *how = strcmp(text, "close") == 0 ? EndClose : EndReset;
  return 1;
}

// "FLOW:A:B" into its flow and two numbers (B may be hexadecimal, "0x10").
int ParseFlowNumbers(const char* text, FaultFlowId* flow, long long* first, long long* second) {
  char name[16];
  return sscanf(text, "%15[a-z-]:%lli:%lli", name, first, second) == 3 && ParseFlow(name, flow);
}

int ParseEndRule(const char* text, FaultScript* script) {
  char flowName[16];
  char howName[8];
  char sideName[8];
  long long after = 0;
  FaultFlowId flow;
  FaultFlowScript rule;
  if (sscanf(text, "%15[a-z-]:%lli:%7[a-z]:%7[a-z]", flowName, &after, howName, sideName) != 4) return 0;
  if (!ParseFlow(flowName, &flow) || !ParseEnd(howName, &rule.endHow) || !ParseSide(sideName, &rule.endSide))
    return 0;
  script->flows[flow].endAfter = after;
  script->flows[flow].endHow = rule.endHow;
  script->flows[flow].endSide = rule.endSide;
  return 1;
}

int ParseOption(const char* name, const char* value, FaultScript* script, long long* target) {
  FaultFlowId flow;
  long long first = 0;
  long long second = 0;
  if (strcmp(name, "--target") == 0)
    return sscanf(value, "%lld", target) == 1 && *target > 0 && *target < 65536;
  if (strcmp(name, "--delay") == 0) return sscanf(value, "%d", &script->delayMilliseconds) == 1;
  if (strcmp(name, "--end") == 0) return ParseEndRule(value, script);
  if (!ParseFlowNumbers(value, &flow, &first, &second)) return 0;
  if (strcmp(name, "--stall") == 0) {
    script->flows[flow].stallAfter = first;
    script->flows[flow].stallMilliseconds = (int)second;
    return 1;
  }
  if (strcmp(name, "--frames") == 0) {
    script->flows[flow].framesFrom = first;
    script->flows[flow].frameLengthAtLeast = (uint32_t)second;
    return 1;
  }
  if (strcmp(name, "--flip") == 0) {
    script->flows[flow].flipOffset = first;
    script->flows[flow].flipMask = (unsigned char)second;
    return 1;
  }
  return 0;
}

void RunCommand(FaultProxy* proxy, const std::string& line) {
  char verb[8];
  char sideName[8];
  FaultEnd how;
  FaultSide side;
  if (line == "cut") {
    CutFaultProxy(proxy);
  } else if (line == "stats") {
    for (int flow = 0; flow < 2; flow++) {
      FaultFlowStats stats = ReadFaultFlowStats(proxy, (FaultFlowId)flow);
      printf("%s bytes=%lld ended=%d\n", flow == FlowToRelay ? "to-relay" : "to-program",
             (long long)stats.bytesPassed, stats.ended);
    }
  } else if (sscanf(line.c_str(), "%7s %7s", verb, sideName) == 2 && ParseEnd(verb, &how) &&
             ParseSide(sideName, &side)) {
    EndFaultSide(proxy, side, how);
  } else {
    printf("unknown command: %s\n", line.c_str());
  }
  fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  FaultScript script;
  long long target = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!ParseOption(argv[i], argv[i + 1], &script, &target)) {
      fprintf(stderr, "fault_proxy: bad option %s %s\n", argv[i], argv[i + 1]);
      return 2;
    }
  }
  if (target == 0 || argc % 2 == 0) {
    fprintf(stderr,
            "usage: fault_proxy --target PORT [--delay MS] [--stall FLOW:AFTER:MS] "
            "[--flip FLOW:OFFSET:MASK] [--end FLOW:AFTER:close|reset:program|relay] "
            "[--frames FLOW:FROM:LENGTH]\n");
    return 2;
  }
  FaultProxy proxy;
  if (!StartFaultProxy(&proxy, (uint16_t)target, script)) {
    fprintf(stderr, "fault_proxy: cannot listen\n");
    return 1;
  }
  printf("listen=127.0.0.1:%u\n", proxy.port);
  fflush(stdout);
  char line[128];
  while (fgets(line, sizeof(line), stdin) != nullptr) {
    line[strcspn(line, "\r\n")] = 0;
    RunCommand(&proxy, line);
  }
  StopFaultProxy(&proxy);
  return 0;
}
