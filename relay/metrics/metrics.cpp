// Metric names follow Prometheus conventions: *_total for counters, labels for reasons.
#include "relay/metrics/metrics.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>

#include "relay/log/log_output.h"

// Renders the relay's state as Prometheus text in a caller's buffer. One MetricsText cursor passes
// through every helper, and each piece goes through Append, which moves length forward and keeps
// it below size, so no caller checks for space. A metric family is its HELP and TYPE lines
// followed by its samples, so those calls must stay together and in that order. Output that
// doesn't fit is cut, possibly in the middle of a line, and the text stays terminated.
struct MetricsText {
  char* out;
  size_t size, length;
};

// Declared apart from its body because GCC takes no attribute after the declarator of a
// definition. The 2 and 3 are the positions of the format and its first argument, letting the
// compiler check both.
static void Append(MetricsText* text, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

static void Append(MetricsText* text, const char* format, ...) {
  // Returns when only the terminator's byte is left, and also for size 0, where 0 + 1 >= 0 holds,
  // so the subtraction below can't wrap.
  if (text->length + 1 >= text->size) return;
  va_list args;
  va_start(args, format);
  int n = vsnprintf(text->out + text->length, text->size - text->length, format, args);
  va_end(args);
  if (n < 0) return;
  // vsnprintf returns the length the whole text needed, not what it wrote. With size 100 and
  // length 90, a 30-byte piece makes length 120, which is pulled back to 99, the terminator's
  // place; later calls then add nothing.
  text->length += (size_t)n;
  if (text->length >= text->size) text->length = text->size - 1;
}

static void AppendGauge(MetricsText* text, const char* name, const char* help, uint64_t value) {
  Append(text, "# HELP %s %s\n# TYPE %s gauge\n%s %" PRIu64 "\n", name, help, name, name, value);
}

static void AppendCounter(MetricsText* text, const char* name, const char* help, uint64_t value) {
  Append(text, "# HELP %s %s\n# TYPE %s counter\n%s %" PRIu64 "\n", name, help, name, name, value);
}

// Covers reasons from first up to but not including last, under a single HELP and TYPE pair.
// Reasons with a zero count are written too, so a series exists before its first event.
static void AppendReasons(MetricsText* text, const char* name, const char* help,
                          const RelayCounters* counters, uint8_t first, uint8_t last) {
  Append(text, "# HELP %s %s\n# TYPE %s counter\n", name, help, name);
  for (uint8_t reason = first; reason < last; reason++)
    Append(text, "%s{reason=\"%s\"} %" PRIu64 "\n", name, CloseReasonName(reason), counters->ends[reason]);
}

static void AppendAdmissionThreads(MetricsText* text, const RelayState* state) {
  // Without admission threads the family is left out whole, rather than as a heading with no
  // samples.
  if (state->admissionThreads == 0) return;
  Append(text,
         "# HELP lumavane_relay_admission_accepted_total Connections accepted, by admission thread.\n"
         "# TYPE lumavane_relay_admission_accepted_total counter\n");
  for (uint32_t i = 0; i < state->admissionThreads; i++)
    Append(text, "lumavane_relay_admission_accepted_total{thread=\"%u\"} %" PRIu64 "\n", i,
           state->admissionAccepted[i]);
}

size_t RenderRelayMetrics(const RelayState* state, char* out, size_t size) {
  MetricsText text = {out, size, 0};
  const RelayCounters* c = &state->counters;
  // Leaves an empty string even if the first Append writes nothing, as with a size of 1.
  if (size > 0) out[0] = 0;
  AppendGauge(&text, "lumavane_relay_open_connections", "Connections open now.", OpenConnections(&state->limits));
  AppendGauge(&text, "lumavane_relay_waiting_rooms", "Rooms held by a host waiting for its viewer.",
              state->rooms.waiting);
  AppendGauge(&text, "lumavane_relay_active_pairs", "Pairs forwarding now.", state->rooms.paired);
  Append(&text,
         "# HELP lumavane_relay_connections_total Connections accepted.\n"
         "# TYPE lumavane_relay_connections_total counter\nlumavane_relay_connections_total %" PRIu64 "\n",
         c->acceptedTotal);
  Append(&text,
         "# HELP lumavane_relay_pairs_total Pairs made.\n"
         "# TYPE lumavane_relay_pairs_total counter\nlumavane_relay_pairs_total %" PRIu64 "\n",
         c->pairsTotal);
  Append(&text,
         "# HELP lumavane_relay_forwarded_bytes_total Bytes delivered between paired ends.\n"
         "# TYPE lumavane_relay_forwarded_bytes_total counter\n"
         "lumavane_relay_forwarded_bytes_total{direction=\"host_to_viewer\"} %" PRIu64
         "\n"
         "lumavane_relay_forwarded_bytes_total{direction=\"viewer_to_host\"} %" PRIu64 "\n",
         c->hostToViewerBytes, c->viewerToHostBytes);
  Append(&text,
         "# HELP lumavane_relay_largest_network_connections Paired ends, and waiting rooms, of the network "
         "(an IPv4 address, an IPv6 prefix) holding the most of each.\n"
         "# TYPE lumavane_relay_largest_network_connections gauge\n"
         "lumavane_relay_largest_network_connections{held=\"paired\"} %" PRIu32 "\n"
         "lumavane_relay_largest_network_connections{held=\"waiting\"} %" PRIu32 "\n",
         state->pairedEnds.topCount, state->networks.topCount);
  // Connections counted in admissionPending are added to those in the hellos list, so the gauge
  // covers both stages.
  AppendGauge(&text, "lumavane_relay_pending_hellos", "Connections still sending their hello.",
              state->hellos.count + state->admissionPending);
  AppendGauge(&text, "lumavane_relay_buffered_bytes", "Bytes held for readers slower than their partners.",
              state->bufferedBytes);
  AppendGauge(&text, "lumavane_relay_buffer_budget_bytes", "The most bytes held for slow readers at once.",
              state->bufferBudget);
  AppendCounter(&text, "lumavane_relay_buffer_budget_waits_total",
                "Times a sender was read no further than its partner took, the buffer budget being spent.",
                c->budgetWaits);
  // This figure comes from the log output's own count, not from the state passed in.
  AppendCounter(&text, "lumavane_relay_log_dropped_lines_total",
                "Log lines dropped because stderr was not read fast enough.", LogLinesDropped());
  AppendAdmissionThreads(&text, state);
  // Both families read the same ends array, split at RejectReasonCount: refusals lie below it,
  // ended rooms and pairs from it upward. A reason's place in the enum therefore decides which
  // family reports it, and none appears in both.
  AppendReasons(&text, "lumavane_relay_rejections_total", "Connections refused, by reason.", c, 0,
                RejectReasonCount);
  AppendReasons(&text, "lumavane_relay_ends_total", "Held rooms and pairs ended, by reason.", c,
                RejectReasonCount, CloseReasonCount);
  return text.length;
}
