// A log reader that stops reading must not stop the relay: lines beyond the buffer are
// dropped, counted, and reported in one line once the reader catches up.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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

}  // namespace
