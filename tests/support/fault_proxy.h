// Test support (Linux): a fault-injecting TCP proxy on loopback that a test puts
// between one program and the relay. It serves one connection, on its own
// thread, and applies a script to the two byte flows: a delay on every chunk,
// a stall after N bytes (for a while or for good), the close or reset of one
// side after N bytes, one flipped bit; and, at the test's command at any time,
// a cut of both flows or the end of one side.
#pragma once

#include <cstdint>
#include <mutex>
#include <thread>

// The two flows through the proxy: from the program to the relay and back.
enum FaultFlowId { FlowToRelay = 0, FlowToProgram = 1 };
// The two connections the proxy holds.
enum FaultSide { ProgramSide = 0, RelaySide = 1 };
enum FaultEnd { EndNone = 0, EndClose, EndReset };

// What happens to one flow; offsets and counts are bytes of that flow since the connection opened.
struct FaultFlowScript {
  int64_t stallAfter = -1;    // pass this many bytes, then hold the rest ...
  int stallMilliseconds = 0;  // ... for this long; 0 holds them for good
  int64_t flipOffset = -1;    // this byte passes with flipMask xored into it
  unsigned char flipMask = 0x01;
  int64_t endAfter = -1;  // once this many bytes have passed, endSide ends as endHow says
  FaultEnd endHow = EndNone;
  FaultSide endSide = ProgramSide;
  // To strike inside a sealed frame: frames (a 4-byte little-endian length,
  // that many bytes and a 16-byte tag) follow each other from byte framesFrom
  // on, and stallAfter, flipOffset and endAfter then count from the first byte
  // of the first frame whose length lies within frameLengthAtLeast..frameLengthAtMost.
  int64_t framesFrom = -1;
  uint32_t frameLengthAtLeast = 0;
  uint32_t frameLengthAtMost = UINT32_MAX;
};

struct FaultScript {
  int delayMilliseconds = 0;  // every chunk, both flows, is passed on this much later than it came
  FaultFlowScript flows[2];   // indexed by FaultFlowId
};

// What the proxy has passed on in one flow.
struct FaultFlowStats {
  int64_t bytesPassed = 0;
  int64_t lastPassedMilliseconds = -1;  // FaultNowMilliseconds() when a byte was last passed; -1 none yet
  int64_t faultMilliseconds = -1;       // when a fault first struck this flow: its flipped byte passed,
                                        // its stall began, it was cut or a side was ended
  int ended = 0;                        // the flow's source ended and the end was passed on (or dropped)
};

// A proxy's shared record; the test reads it only through the functions below.
struct FaultProxy {
  uint16_t port = 0;  // where the program connects
  uint16_t targetPort = 0;
  FaultScript script;
  int listener = -1;
  int wakePipe[2] = {-1, -1};  // a byte here makes the proxy thread look at its commands
  std::thread worker;
  std::mutex lock;  // guards what follows
  int cutRequested = 0;
  FaultEnd endRequested[2] = {EndNone, EndNone};  // per FaultSide
  int stopRequested = 0;
  int connected = 0;  // a program connected and the relay side was opened
  int finished = 0;   // both sides are closed
  FaultFlowStats stats[2];
};

// The monotonic clock the stats use, in milliseconds.
int64_t FaultNowMilliseconds();

// Listens on 127.0.0.1 at a free port (proxy->port) and, on its own thread,
// connects the first program that arrives to 127.0.0.1:targetPort. 1 on success.
int StartFaultProxy(FaultProxy* proxy, uint16_t targetPort, const FaultScript& script);

// Both flows stop at once and for good, as when the cable is cut: nothing more
// is read or written and neither side learns of it (no FIN, no reset).
void CutFaultProxy(FaultProxy* proxy);

// Ends one side now (its connection closed or reset) and closes the other.
void EndFaultSide(FaultProxy* proxy, FaultSide side, FaultEnd how);

FaultFlowStats ReadFaultFlowStats(FaultProxy* proxy, FaultFlowId flow);
int FaultProxyConnected(FaultProxy* proxy);

// Closes everything and joins the thread; safe on a proxy that never started.
void StopFaultProxy(FaultProxy* proxy);
