// Names of the close reasons as they appear in log lines and metric labels.
#include "relay/state/close_reason.h"

// Maps a reason's number to its text by position, so entries must follow the order of CloseReason.
// RejectReasonCount has no entry of its own: it equals CloseRoomExpired, 15, which is
// "room_expired".
static const char* const CloseReasonNames[CloseReasonCount] = {
    "max_connections",    "max_per_ip",       "no_descriptors", "bad_magic",      "bad_role",
    "hello_timeout",      "hello_incomplete", "second_host",    "no_host",        "room_paired",
    "max_pending_per_ip", "hello_evicted",    "bad_proxy_header", "max_waiting_per_ip", "unexpected_proxy_header", "room_expired",
    "host_left",          "host_closed",      "viewer_closed",  "host_failed",    "viewer_failed",
    "idle",               "drain",            "room_evicted",     "pair_evicted",
};

const char* CloseReasonName(uint8_t reason) {
  return reason < CloseReasonCount ? CloseReasonNames[reason] : "unknown";
}
