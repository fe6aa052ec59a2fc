// A log reader that stops reading must not stop the relay: lines beyond the buffer are
// dropped, counted, and reported in one line once the reader catches up. A flood of
// sessions writes a bounded number of lines, the rest summed up.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/relay/relay_fixture.h"
#include "tests/relay/relay_load.h"

namespace {

std::string DrainPipe(int fd, int quietMs) {
  std::string text;
  char buffer[65536];
  for (uint64_t last = LoadNowMs(); LoadNowMs() - last < (uint64_t)quietMs;) {
    ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n > 0) {
      text.append(buffer, (size_t)n);
      last = LoadNowMs();
    } else {
      usleep(10000);
    }
  }
  return text;
}

TEST(RelayLog, StalledLogReaderDoesNotFreezeTheRelay) {
  int logFd = -1;
  RelayProcess relay = {};
  relay.pid = StartRelayOnPipe({"--metrics", "127.0.0.1:0"}, 4096, &logFd, &relay.port, &relay.metricsPort);
  ASSERT_GT(relay.pid, 0);
  ASSERT_GT(relay.port, 0);
  // Each pair writes three lines (hold, pair, close) of about 400 bytes in all; nobody
  // reads the pipe, which holds 4 KiB, and the relay's own buffer holds 256 KiB. (Refusals
  // would not do: they are summarised, one line per reason per interval.)
  const int attempts = 1500;
  int paired = 0;
  for (int i = 0; i < attempts; i++) {
    int host = -1, viewer = -1;
    bool ok = OpenPair(relay.port, &host, &viewer);
    CloseSocket(host);
    CloseSocket(viewer);
    if (!ok) break;
    paired++;
  }
  EXPECT_EQ(attempts, paired) << "the relay stopped answering after " << paired << " pairs";
  int host = -1, viewer = -1;
  ASSERT_TRUE(OpenPair(relay.port, &host, &viewer));
  ASSERT_TRUE(SendAll(host, "through", 7));
  char got[7];
  EXPECT_TRUE(ReceiveExact(viewer, got, 7, 3000));
  std::string metrics = FetchMetrics(&relay);
  EXPECT_GT(MetricValue(metrics, "lumavane_relay_log_dropped_lines_total"), 0) << metrics;
  CloseSocket(host);
  CloseSocket(viewer);
  // Reading again: the relay says how many lines it dropped.
  std::string log = DrainPipe(logFd, 500);
  EXPECT_NE(std::string::npos, log.find("event=log_dropped lines=")) << log.substr(0, 2000);
  kill(relay.pid, SIGTERM);
  log += DrainPipe(logFd, 300);
  EXPECT_EQ(0, WaitRelayExit(&relay, 20000));
  log += DrainPipe(logFd, 100);
  EXPECT_NE(std::string::npos, log.find("event=stop")) << "the last line was lost";
  close(logFd);
}

class RelaySessionLines : public RelayTest {};

// More pairings than a summary interval writes in full: each kind of session line stops
// at its share, and the summary at the stop counts the rest, so nothing goes unsaid.
TEST_F(RelaySessionLines, APairingFloodWritesBoundedLinesAndSumsUpTheRest) {
  ASSERT_NO_FATAL_FAILURE(StartWith({"--metrics", "127.0.0.1:0"}));
  const int pairings = 1300;
  uint64_t startMs = LoadNowMs();
  for (int i = 0; i < pairings; i++) {
    int host = -1, viewer = -1;
    ASSERT_TRUE(OpenPair(relay.port, &host, &viewer)) << i;
    CloseSocket(viewer);
    CloseSocket(host);
  }
  // A slow machine may take more than one interval, and each writes its share in full.
  size_t allowed = 1000 * (size_t)((LoadNowMs() - startMs) / 10000 + 1);
  ASSERT_EQ(0, kill(relay.pid, SIGTERM));
  ASSERT_EQ(0, WaitRelayExit(&relay, 20000));
  std::string log = ReadRelayLog(&relay);
  size_t pairLines = CountOccurrences(log, "event=pair ");
  EXPECT_LE(pairLines, allowed) << "pair lines were not bounded";
  EXPECT_GE(pairLines, 1000u) << "fewer pair lines than the share";
  EXPECT_LE(CountOccurrences(log, "event=hold "), allowed);
  EXPECT_LE(CountOccurrences(log, "event=close "), allowed);
  size_t summary = log.find("event=summary line=pair lines_held_back=");
  ASSERT_NE(std::string::npos, summary) << log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
  long long heldBack = atoll(log.c_str() + summary + strlen("event=summary line=pair lines_held_back="));
  EXPECT_EQ((long long)pairings, (long long)pairLines + heldBack);
}

}  // namespace
