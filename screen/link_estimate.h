// What the host knows of its link to the viewer: the rate it carries frames
// at and the round trip, refreshed by everything the sharing session sends.
// Portable (platform-free); times are ticks of the millisecond counter.
#pragma once

#include <cstdint>

// The slowest link served, assumed until a frame has been measured.
constexpr uint64_t SlowestLinkBytesPerSecond = 62500;  // 0.5 Mbit/s
// Frames from this size on say how fast the link carries bytes; smaller ones
// only how long the round trip is (a shaper's burst lets them through at once).
constexpr int32_t MeasuredFrameAtLeast = 65536;

struct LinkEstimate {
  // The last measured frame: its size (0 while none), how long it took from
  // its send or from the acknowledgement it queued behind, and which. The rate
  // follows from it and the round trip known at the time of planning.
  int32_t sampleBytes;
  uint64_t sampleMilliseconds;
  int sampleQueued;
  uint64_t roundTrip;  // milliseconds; 0 while nothing has been measured
  // The frames on their way, oldest first, as far as acknowledgements are concerned.
  int recordedInFlight;
  int32_t inFlightBytes[2];
  uint64_t inFlightSent[2];
  uint64_t lastAcknowledged;  // tick of the pass that saw the last acknowledgement
  uint64_t keepAliveSent;     // tick of the keep-alive whose answer is awaited; 0 none
};

// The rate to plan with: the measured one, or the slowest link served.
uint64_t PlanningBytesPerSecond(const LinkEstimate* link);

// How long the link is expected to take from now until a frame of this many
// bytes sent now is acknowledged: a round trip, the bytes still on their way
// ahead of it and its own bytes at the planning rate.
uint64_t PredictedCarryMilliseconds(const LinkEstimate* link, int32_t bytes);

void RecordSentFrame(LinkEstimate* link, int32_t bytes, uint64_t now);
// A frame large enough to measure the link is on its way.
int MeasuredFrameInFlight(const LinkEstimate* link);
void RecordSentKeepAlive(LinkEstimate* link, uint64_t now);

// Takes the acknowledgements that came since the last call (framesInFlight
// fell; acknowledgedAt is the tick of the last of them, 0 for now) and a
// keep-alive answer (answeredAt, 0 none yet), then lowers the rate when the
// oldest frame still on its way has taken longer than the estimate gave it: a
// link that slowed down is noticed before the frame lands.
void RefreshLinkEstimate(LinkEstimate* link, int32_t framesInFlight, uint64_t acknowledgedAt, uint64_t answeredAt,
                         uint64_t now);
