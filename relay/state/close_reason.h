// Why a connection was refused or ended: one small value carried to the one place that
// writes the log line and counts the metric.
#pragma once
#include <cstdint>

enum CloseReason : uint8_t {
  // Refusals, counted as rejections.
  RejectMaxConnections,
  RejectMaxPerAddress,
  RejectNoDescriptors,
  RejectBadMagic,
  RejectBadRole,
  RejectHelloTimeout,
  RejectHelloIncomplete,
  RejectSecondHost,
  RejectNoHost,
  RejectRoomPaired,
  RejectMaxPendingPerAddress,  // too many unfinished hellos from one address
  RejectHelloEvicted,          // an unfinished hello closed to make room for a new connection
  RejectBadProxyHeader,  // from a listed balancer (--proxy-protocol)
  RejectMaxWaitingPerAddress,  // a host's address already holds its share of waiting rooms
  RejectUnexpectedProxyHeader, // a PROXY header where a hello belongs: a balancer not listed
  RejectReasonCount,
  // Ends of a held room or a pair.
  CloseRoomExpired = RejectReasonCount,
  CloseHostLeft,  // a waiting host went away
  CloseHostClosed,
  CloseViewerClosed,
  CloseHostFailed,
  CloseViewerFailed,
  CloseIdle,
  CloseDrain,
  CloseRoomEvicted,  // a waiting room closed to make room when places ran short
  ClosePairEvicted,  // a pair of the network holding the most closed for a newcomer holding far fewer
  CloseReasonCount,
};

// The reason as a log value and metric label, e.g. "bad_magic".
const char* CloseReasonName(uint8_t reason);
