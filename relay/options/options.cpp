// Option parsing: "--name value" or "--name=value", every number range-checked.
#include "relay/options/options.h"

#include <sched.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "relay/log/log.h"
#include "relay/state/pending_hellos.h"
#include "relay/state/waiting_rooms.h"
#include "relay/tables/address_prefix.h"

// Turns the command line into a filled RelayOptions, or into a request for help, for the version
// or for an error message. Parsing writes the defaults first and then walks the arguments in
// order, splitting each into a name and a value that ApplyOption hands to a parser with its own
// limits. Those parsers return 1 or 0, and ApplyOption adds -1 for a name it does not know, which
// lets the caller word the two errors differently. The defaults quoted in the help are plain text,
// so a changed default has to be changed there as well.
static const char RelayHelpText[] =
    "Usage: lumavane-relay [OPTION]...\n"
    "Pairs the two ends of each Lumavane session by room and forwards their bytes.\n"
    "\n"
    "  --listen ADDR:PORT       address to accept ends on (default 0.0.0.0:21127);\n"
    "                           IPv6 as [ADDR]:PORT, and [::] also serves IPv4; port 0 picks a free one\n"
    "  --metrics ADDR:PORT      serve Prometheus metrics over HTTP at /metrics (default off), and\n"
    "                           /health; a check sent after a PROXY header passes only from an\n"
    "                           address --proxy-protocol lists\n"
    "  --hello-seconds N        time an end has to send its hello (default 10)\n"
    "  --room-seconds N         how long a host may hold a room waiting for its viewer (default 190)\n"
    "  --idle-seconds N         close a pair when no byte moves either way for N seconds (default 60)\n"
    "  --drain-seconds N        on SIGTERM or SIGINT, let pairs run up to N seconds more (default 30)\n"
    "  --max-connections N      concurrent connections in all (default 20000, or the open-file\n"
    "                           limit less 32 when that is lower; a value given is kept as it is)\n"
    "  --max-per-ip N           concurrent connections from one address (default 512)\n"
    "  --max-pending N          connections still sending their hello, in all (default 4096);\n"
    "                           when places run short the oldest of them are closed first;\n"
    "                           also the places for connections waiting for a PROXY header\n"
    "  --max-pending-per-ip N   connections still sending their hello from one address (default 8)\n"
    "  --max-waiting-per-ip N   hosts waiting for their viewer from one address (default 32)\n"
    "  --ipv6-network-prefix BITS  the coarser prefix of an IPv6 client's network, 1 to 128\n"
    "                           (default 48)\n"
    "  --max-waiting-per-ipv6-network N  hosts waiting for their viewer from one IPv6 network\n"
    "                           (default 256)\n"
    "  --ipv6-prefix BITS       count IPv6 clients per prefix of this length for the per-address\n"
    "                           caps, 1 to 128 (default 64)\n"
    "  --max-buffered-mb N      bytes held for slow readers, relay-wide, in MiB (default 256);\n"
    "                           beyond it senders are read only as fast as their partners take\n"
    "  --session-mbps RATE      cap each pair, each direction, in megabits per second (default off)\n"
    "  --total-mbps RATE        cap the whole relay in megabits per second, shared in turn among\n"
    "                           the busy networks (the sending end's address, IPv6 by\n"
    "                           --ipv6-prefix), then among each network's busy pairs (default off)\n"
    "  --proxy-protocol FROM    read a PROXY protocol v2 header first on connections from FROM, a\n"
    "                           comma-separated list of addresses or networks (10.0.0.0/24,::1),\n"
    "                           and count and log the user's address it carries (default off)\n"
    "  --workers N              threads that forward paired sessions, 1 to 256 (default: the\n"
    "                           CPUs the relay may run on, at most one per 256 descriptors of\n"
    "                           the open-file limit); rooms, pairing and every cap stay on\n"
    "                           one thread, and 1 forwards on that thread too; each worker\n"
    "                           beyond one takes two descriptors\n"
    "  --admission-threads N    threads that accept connections and read their hellos, 1 to 64\n"
    "                           (default: the CPUs the relay may run on, at most 8 and one per\n"
    "                           256 descriptors of the open-file limit); each has a listener of\n"
    "                           its own on the --listen port and 1/N of --max-pending, and hands\n"
    "                           finished hellos to the one thread that keeps rooms and the other\n"
    "                           caps; with 1 that thread accepts and reads hellos too. Each\n"
    "                           thread beyond one takes four descriptors\n"
    "  --log-level LEVEL        debug, info, warn or error (default info); start and stop are\n"
    "                           always logged\n"
    "  --help                   show this text and exit\n"
    "  --version                show the version and exit\n"
    "\n"
    "The caps work together: every connection counts against --max-connections and its\n"
    "address's --max-per-ip; while its hello is unfinished against --max-pending and\n"
    "--max-pending-per-ip, and a host waiting for its viewer against --max-waiting-per-ip\n"
    "and, from IPv6, --max-waiting-per-ipv6-network. When the table or the descriptors run\n"
    "short, unfinished hellos (and PROXY headers) are closed first, oldest first (on an\n"
    "admission thread, the oldest of the address holding the most there, when it holds\n"
    "more than one), then the oldest waiting room of the network holding the most rooms\n"
    "(an IPv4 address, or an IPv6 prefix of --ipv6-network-prefix bits) when no network\n"
    "holds more in pairs, for a newcomer whose network holds at least two places fewer in\n"
    "all; then both ends of the oldest pair of the network holding the most paired ends,\n"
    "when it holds 8 or more and at least twice what the newcomer's network holds\n"
    "(pair_evicted). So one address (a help desk behind one NAT address) can run\n"
    "--max-per-ip connections, a session being one viewer or both ends, with up to\n"
    "--max-waiting-per-ip hosts waiting; while others fill the table it still gets in as\n"
    "long as another network holds twice what it holds, and it loses rooms or sessions\n"
    "only while it holds far the most.\n"
    "\n"
    "Log lines go to stderr as key=value pairs, never waited for: when stderr is not read fast\n"
    "enough, lines are dropped, counted, and reported in one line. Refusals and evictions are\n"
    "logged once per reason per 10 seconds, a session's hold, pair and close lines up to 1,000\n"
    "of each per 10 seconds, and the rest summed up. A bad option exits with status 2.\n";

// fputs prints the text as it stands and adds no newline, so the text carries its own.
void PrintRelayHelp(void) { fputs(RelayHelpText, stdout); }

// Counts the CPUs in the process's affinity mask rather than those installed: a relay pinned to 4
// CPUs of a larger machine gets 4. A failed query or an empty mask falls back to 1, and the result
// stays within 1 to 256, the range --workers accepts.
static uint32_t UsableCpuCount(void) {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (sched_getaffinity(0, sizeof(cpus), &cpus) != 0) return 1;
  int count = CPU_COUNT(&cpus);
  if (count < 1) return 1;
  return count > (int)MaxRelayWorkers ? MaxRelayWorkers : (uint32_t)count;
}

static void SetDefaults(RelayOptions* options) {
  // Zero is a meaningful default for the fields not set below: metrics off, no rate caps, no PROXY
  // sources, and the "Given" flags clear, which marks those values as defaults rather than choices
  // of the user.
  memset(options, 0, sizeof(*options));
  ParseEndpoint("0.0.0.0:21127", &options->listen);
  options->logLevel = LogInfo;
  options->helloSeconds = 10;
  options->roomSeconds = 190;
  options->idleSeconds = 60;
  options->drainSeconds = 30;
  options->maxConnections = DefaultMaxConnections;
  options->maxPerIp = 512;
  options->maxPending = DefaultMaxPendingHellos;
  options->maxPendingPerIp = DefaultMaxPendingPerAddress;
  options->maxWaitingPerIp = DefaultMaxWaitingPerAddress;
  options->maxWaitingPerIpv6Network = DefaultMaxWaitingPerNetwork;
  options->ipv6NetworkBits = DefaultIpv6NetworkBits;
  options->ipv6PrefixBits = DefaultIpv6PrefixBits;
  // The constant is in MiB and the field in bytes: 256 << 20 is 268435456. The enum's 64-bit type
  // keeps the shift from overflowing for larger defaults.
  options->bufferBudgetBytes = DefaultBufferBudgetMib << 20;
  options->workers = UsableCpuCount();
  // Derived from workers, which must therefore be set first: 4 usable CPUs give 4 workers and 4
  // admission threads, while 32 give 32 workers and 8 admission threads. Giving --workers later
  // does not change this number.
  options->admissionThreads =
      options->workers > DefaultMaxAdmissionThreads ? DefaultMaxAdmissionThreads : options->workers;
}

// Accepts a plain decimal number between minimum and maximum, both included, and leaves out
// untouched on failure. The first character must be a digit because strtoull would skip blanks and
// accept a minus sign, wrapping the value around. Ten characters are enough for the largest 32-bit
// number, 4294967295, and ten digits cannot overflow the 64-bit result, so no errno check is
// needed. Leading zeros count towards the ten.
static int ParseCount(const char* text, uint32_t minimum, uint32_t maximum, uint32_t* out) {
  if (text[0] < '0' || text[0] > '9' || strlen(text) > 10) return 0;
  char* end = nullptr;
  unsigned long long value = strtoull(text, &end, 10);
  if (*end != 0 || value < minimum || value > maximum) return 0;
  *out = (uint32_t)value;
  return 1;
}

// Megabits per second, fractions allowed, up to 100 Gbit/s; stored as bytes per second.
static int ParseMbps(const char* text, uint64_t* bytesPerSecond) {
  // The first character has to be a digit or a dot, which keeps out signs, blanks and the words
  // "inf" and "nan" that strtod would accept.
  if ((text[0] < '0' || text[0] > '9') && text[0] != '.') return 0;
  char* end = nullptr;
  double mbps = strtod(text, &end);
  // A number too large for a double, such as 1e999, comes back as infinity and is refused here.
  // Exponents within range are fine: "1e3" means 1000 megabits.
  if (*end != 0 || !std::isfinite(mbps) || mbps <= 0 || mbps > 100000) return 0;
  // One megabit is 125000 bytes, so 0.5 becomes 62500. A tiny rate such as 0.000001 rounds to 0,
  // which would mean no cap, so it is raised to 1 byte per second.
  uint64_t bytes = (uint64_t)llround(mbps * 125000.0);
  *bytesPerSecond = bytes > 0 ? bytes : 1;
  return 1;
}

// Goes through a 32-bit local because ParseCount writes that type; the limit of 128 makes the
// narrowing to 8 bits lossless.
static int ParsePrefixBits(const char* text, uint8_t* bits) {
  uint32_t value = 0;
  if (!ParseCount(text, 1, 128, &value)) return 0;
  *bits = (uint8_t)value;
  return 1;
}

static int ParseMebibytes(const char* text, uint64_t* bytes) {
  uint32_t value = 0;
  // The limit of 1048576 MiB is 1 TiB, or 2^40 bytes. The value is widened before the shift
  // because 4096 << 20 already exceeds 32 bits.
  if (!ParseCount(text, 1, 1048576, &value)) return 0;
  *bytes = (uint64_t)value << 20;
  return 1;
}

// Returns 1 when the value was stored, 0 when it was refused and -1 when the name is unknown.
// Names must match exactly, with no abbreviations. Each value is checked alone and not against
// other options, so a per-address cap may exceed the overall one. An option given twice keeps its
// last value, and a second --proxy-protocol replaces the whole earlier list instead of adding to
// it.
static int ApplyOption(RelayOptions* options, const char* name, const char* value) {
  if (strcmp(name, "--listen") == 0) return ParseEndpoint(value, &options->listen);
  if (strcmp(name, "--metrics") == 0) {
    // Set before the address is parsed, which does no harm because a refused address ends the
    // whole parse with OptionsBad.
    options->metricsEnabled = 1;
    return ParseEndpoint(value, &options->metrics);
  }
  if (strcmp(name, "--hello-seconds") == 0) return ParseCount(value, 1, 3600, &options->helloSeconds);
  if (strcmp(name, "--room-seconds") == 0) return ParseCount(value, 1, 86400, &options->roomSeconds);
  if (strcmp(name, "--idle-seconds") == 0) return ParseCount(value, 1, 86400, &options->idleSeconds);
  // Zero is allowed here, unlike the other times, and leaves pairs no extra seconds to drain.
  if (strcmp(name, "--drain-seconds") == 0) return ParseCount(value, 0, 86400, &options->drainSeconds);
  if (strcmp(name, "--max-connections") == 0) {
    // Records that the user chose the number, so that it can be told from a default even when both
    // are equal. The worker and admission thread counts do the same.
    options->maxConnectionsGiven = 1;
    // The minimum is 2 because a single pair already takes two connections.
    return ParseCount(value, 2, 1000000, &options->maxConnections);
  }
  if (strcmp(name, "--max-per-ip") == 0) return ParseCount(value, 1, 1000000, &options->maxPerIp);
  if (strcmp(name, "--max-pending") == 0) return ParseCount(value, 1, 1000000, &options->maxPending);
  if (strcmp(name, "--max-pending-per-ip") == 0) return ParseCount(value, 1, 1000000, &options->maxPendingPerIp);
  if (strcmp(name, "--max-waiting-per-ip") == 0)
    return ParseCount(value, 1, 1000000, &options->maxWaitingPerIp);
  if (strcmp(name, "--max-waiting-per-ipv6-network") == 0)
    return ParseCount(value, 1, 1000000, &options->maxWaitingPerIpv6Network);
  if (strcmp(name, "--ipv6-network-prefix") == 0) return ParsePrefixBits(value, &options->ipv6NetworkBits);
  if (strcmp(name, "--ipv6-prefix") == 0) return ParsePrefixBits(value, &options->ipv6PrefixBits);
  if (strcmp(name, "--max-buffered-mb") == 0) return ParseMebibytes(value, &options->bufferBudgetBytes);
  if (strcmp(name, "--session-mbps") == 0) return ParseMbps(value, &options->sessionBytesPerSecond);
  if (strcmp(name, "--total-mbps") == 0) return ParseMbps(value, &options->totalBytesPerSecond);
  if (strcmp(name, "--log-level") == 0) return ParseLogLevel(value, &options->logLevel);
  if (strcmp(name, "--workers") == 0) {
    options->workersGiven = 1;
    return ParseCount(value, 1, MaxRelayWorkers, &options->workers);
  }
  if (strcmp(name, "--admission-threads") == 0) {
    options->admissionThreadsGiven = 1;
    return ParseCount(value, 1, MaxAdmissionThreads, &options->admissionThreads);
  }
  if (strcmp(name, "--proxy-protocol") == 0) return ParseProxySources(value, &options->proxySources);
  return -1;
}

// format must be a constant with exactly one %s. The user's text is passed only as its argument,
// so a percent sign in it is printed and not interpreted. A message longer than the buffer is cut
// short.
static OptionsOutcome BadOption(char* error, size_t errorSize, const char* format, const char* name) {
  snprintf(error, errorSize, format, name);
  return OptionsBad;
}

// Stops at the first argument that decides the outcome, so options before it have already been
// applied and options is only complete on OptionsRun. The order matters to the user: "--max-per-ip
// x --help" reports the bad value, and the reverse order shows the help.
OptionsOutcome ParseRelayOptions(int argc, char** argv, RelayOptions* options, char* error,
                                 size_t errorSize) {
  SetDefaults(options);
  for (int i = 1; i < argc; i++) {
    char name[64];
    const char* arg = argv[i];
    const char* equals = strchr(arg, '=');
    // Compared before the "--" test below, which would refuse "-h".
    if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) return OptionsHelp;
    if (strcmp(arg, "--version") == 0) return OptionsVersion;
    // Only the first '=' separates, so a value may itself contain one: "--a=b=c" has the name
    // "--a" and the value "b=c".
    size_t nameLength = equals != nullptr ? (size_t)(equals - arg) : strlen(arg);
    // The length test leaves space for the terminator in name, so 63 characters is the longest
    // name that is copied.
    if (strncmp(arg, "--", 2) != 0 || nameLength >= sizeof(name))
      return BadOption(error, errorSize, "unknown argument '%s' (see --help)", arg);
    memcpy(name, arg, nameLength);
    name[nameLength] = 0;
    // Without '=', the next argument is consumed as the value whatever it looks like: "--listen
    // --help" tries to parse "--help" as an address. "--listen=" gives an empty string rather than
    // null, which the address parser then refuses.
    const char* value = equals != nullptr ? equals + 1 : (i + 1 < argc ? argv[++i] : nullptr);
    if (value == nullptr) return BadOption(error, errorSize, "option %s needs a value (see --help)", name);
    int applied = ApplyOption(options, name, value);
    if (applied < 0) return BadOption(error, errorSize, "unknown option %s (see --help)", name);
    if (applied == 0) {
      // Written out here because this message takes two strings and BadOption only one.
      snprintf(error, errorSize, "bad value '%s' for %s (see --help)", value, name);
      return OptionsBad;
    }
  }
  return OptionsRun;
}
