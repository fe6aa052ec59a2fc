// What the host knows of its link. Portable (platform-free): the carrying rate
// from measured frames and from the frame still on its way, the round trip
// from small frames and keep-alive answers.
#include "screen/link_estimate.h"

// The part of a frame's time that was the link carrying its bytes: all of it
// when the frame queued behind the previous one (the link was busy from that
// acknowledgement on), else the time less a round trip.
static uint64_t CarryingPart(const LinkEstimate* link, uint64_t took, int queued) {
  if (queued) return took;
  uint64_t roundTrip = link->roundTrip < took / 2 ? link->roundTrip : took / 2;
  return took - roundTrip;
}

uint64_t PlanningBytesPerSecond(const LinkEstimate* link) {
  if (link->sampleBytes == 0) return SlowestLinkBytesPerSecond;
  uint64_t carrying = CarryingPart(link, link->sampleMilliseconds, link->sampleQueued);
  uint64_t rate = (uint64_t)link->sampleBytes * 1000 / (carrying != 0 ? carrying : 1);
  return rate != 0 ? rate : 1;
}

static uint64_t CarryingMilliseconds(const LinkEstimate* link, uint64_t bytes) {
  return bytes * 1000 / PlanningBytesPerSecond(link);
}

uint64_t PredictedCarryMilliseconds(const LinkEstimate* link, int32_t bytes) {
  uint64_t ahead = 0;
  for (int i = 0; i < link->recordedInFlight; i++) ahead += (uint64_t)link->inFlightBytes[i];
  return link->roundTrip + CarryingMilliseconds(link, ahead + (uint64_t)bytes);
}

void RecordSentFrame(LinkEstimate* link, int32_t bytes, uint64_t now) {
  if (link->recordedInFlight > 1) return;  // never: the window is at most 2
  link->inFlightBytes[link->recordedInFlight] = bytes;
  link->inFlightSent[link->recordedInFlight] = now;
  link->recordedInFlight++;
}

int MeasuredFrameInFlight(const LinkEstimate* link) {
  for (int i = 0; i < link->recordedInFlight; i++)
    if (link->inFlightBytes[i] >= MeasuredFrameAtLeast) return 1;
  return 0;
}

void RecordSentKeepAlive(LinkEstimate* link, uint64_t now) { link->keepAliveSent = now; }

// A lower sample is taken at once (the path got shorter or the sample is the
// cleaner one); a higher one moves the estimate an eighth of the way.
static void TakeRoundTrip(LinkEstimate* link, uint64_t sample) {
  if (sample == 0) sample = 1;
  if (link->roundTrip == 0 || sample < link->roundTrip)
    link->roundTrip = sample;
  else
    link->roundTrip += (sample - link->roundTrip) / 8;
}

// The frames acknowledged since the last pass, taken as one sample. A frame's
// time runs from its send, or from the previous acknowledgement when it had to
// queue behind that frame, to its own acknowledgement (`at`); two acknowledged
// since the last pass took that time together (the second's share is not known).
static void TakeAcknowledgements(LinkEstimate* link, int count, uint64_t at) {
  uint64_t sent = link->inFlightSent[0];
  int queued = link->lastAcknowledged > sent;
  uint64_t from = queued ? link->lastAcknowledged : sent;
  uint64_t took = at > from ? at - from : 1;
  uint64_t bytes = 0;
  for (int i = 0; i < count; i++) bytes += (uint64_t)link->inFlightBytes[i];
  if (bytes >= (uint64_t)MeasuredFrameAtLeast) {
    link->sampleBytes = bytes > 0x7FFFFFFF ? 0x7FFFFFFF : (int32_t)bytes;
    link->sampleMilliseconds = took;
    link->sampleQueued = queued;
  } else if (!queued) {
    uint64_t carrying = CarryingMilliseconds(link, bytes);
    TakeRoundTrip(link, took > carrying ? took - carrying : 1);
  }
  link->lastAcknowledged = at;
  for (int i = count; i < link->recordedInFlight; i++) {
    link->inFlightBytes[i - count] = link->inFlightBytes[i];
    link->inFlightSent[i - count] = link->inFlightSent[i];
  }
  link->recordedInFlight -= count;
}

// A measured frame still on its way after longer than the rate gave it shows
// the link carries at most its bytes in that time.
static void WatchOldestFrame(LinkEstimate* link, uint64_t now) {
  if (link->recordedInFlight == 0 || link->inFlightBytes[0] < MeasuredFrameAtLeast) return;
  uint64_t sent = link->inFlightSent[0];
  uint64_t from = link->lastAcknowledged > sent ? link->lastAcknowledged : sent;
  if (now <= from) return;
  uint64_t bytes = (uint64_t)link->inFlightBytes[0];
  int queued = link->lastAcknowledged > sent;
  if (CarryingPart(link, now - from, queued) <= CarryingMilliseconds(link, bytes)) return;
  link->sampleBytes = (int32_t)bytes;
  link->sampleMilliseconds = now - from;
  link->sampleQueued = queued;
}

void RefreshLinkEstimate(LinkEstimate* link, int32_t framesInFlight, uint64_t acknowledgedAt, uint64_t answeredAt,
                         uint64_t now) {
  int acknowledged = link->recordedInFlight - (framesInFlight > 0 ? framesInFlight : 0);
  uint64_t at = acknowledgedAt != 0 && acknowledgedAt < now ? acknowledgedAt : now;
  if (acknowledged > 0) TakeAcknowledgements(link, acknowledged, at);
  // A keep-alive goes out only after seconds without a frame, so its answer
  // is a round trip on an empty link.
  if (link->keepAliveSent != 0 && answeredAt >= link->keepAliveSent) {
    if (link->recordedInFlight == 0) TakeRoundTrip(link, answeredAt - link->keepAliveSent);
    link->keepAliveSent = 0;
  }
  WatchOldestFrame(link, now);
}
