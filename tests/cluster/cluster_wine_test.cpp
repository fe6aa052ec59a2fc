// Two real Lumavane session ends (session_probe under Wine, built by the windows
// preset) pair, key and are approved through HAProxy in front of three relays, as
// they do through one relay. The sharing stages after the hand-over are not run here.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "tests/cluster/haproxy_process.h"
#include "tests/support/session_probe_driver.h"
#include "tests/support/child_process.h"

namespace {

struct ClusterRelay {
  ChildProcess child;
  int port = 0;
  int metricsPort = 0;    // HAProxy's health check asks /health there
  std::thread logReader;  // drains the log so the relay never blocks on a full pipe
};

int StartClusterRelay(ClusterRelay* relay) {
  if (!StartChild(&relay->child,
                  {LUMAVANE_CLUSTER_RELAY, "--listen", "127.0.0.1:0", "--proxy-protocol", "127.0.0.1",
                   "--metrics", "127.0.0.1:0"},
                  2))
    return 0;
  std::string line;
  if (!ReadChildLine(&relay->child, 20000, &line)) return 0;
  size_t at = line.find("listen=127.0.0.1:");
  if (at == std::string::npos) return 0;
  relay->port = atoi(line.c_str() + at + 17);
  at = line.find("metrics=127.0.0.1:");
  if (at == std::string::npos) return 0;
  relay->metricsPort = atoi(line.c_str() + at + 18);
  ChildProcess* child = &relay->child;
  relay->logReader = std::thread([child] {
    std::string ignored;
    while (ReadChildLine(child, 600000, &ignored)) {
    }
  });
  return relay->port > 0;
}

class ClusterWineTest : public ::testing::Test {
 protected:
  ClusterRelay relays[3];
  HaproxyProcess haproxy;
  SessionProbe host, viewer;

  void SetUp() override {
    if (HaproxyProgram().empty())
      GTEST_SKIP()
          << "haproxy is not installed here (scripts/install-deps.sh installs it): cluster test not run";
    std::vector<int> ports, healthPorts;
    for (ClusterRelay& relay : relays) {
      ASSERT_EQ(StartClusterRelay(&relay), 1);
      ports.push_back(relay.port);
      healthPorts.push_back(relay.metricsPort);
    }
    std::string error;
    ASSERT_EQ(StartHaproxy(&haproxy, ports, healthPorts, &error), 1) << error;
    for (int i = 1; i <= 3; i++) ASSERT_TRUE(AwaitRelayStatus(&haproxy, i, "UP", 15000));
  }

  void TearDown() override {
    StopProbe(&host);
    StopProbe(&viewer);
    StopHaproxy(&haproxy);
    for (ClusterRelay& relay : relays) {
      StopChild(&relay.child);
      if (relay.logReader.joinable()) relay.logReader.join();
    }
  }
};

TEST_F(ClusterWineTest, HostAndViewerPairAndAreApprovedThroughHaproxy) {
  std::string error;
  ASSERT_EQ(StartHostProbe(&host, (uint16_t)haproxy.port, &error), 1) << error;
  ASSERT_EQ(NextProbeLine(&host), SessionLine(2, "Invitation ready for 3 minutes"));
  ASSERT_EQ(StartViewerProbe(&viewer, (uint16_t)haproxy.port, host.invitation, &error), 1) << error;
  EXPECT_EQ(NextProbeLine(&viewer), SessionLine(3, "Waiting for host approval"));
  ASSERT_EQ(NextProbeLine(&host), SessionLine(4, "A viewer has your invitation"));
  SendProbeCommand(&host, "decide 2");

  EXPECT_EQ(NextProbeLine(&host), SessionLine(5, "Remote control active"));
  Handover hostEnd, viewerEnd;
  std::string line = NextProbeLine(&host);
  ASSERT_EQ(ParseHandover(line, &hostEnd), 1) << line;
  EXPECT_EQ(NextProbeLine(&viewer), SessionLine(6, "Remote control"));
  line = NextProbeLine(&viewer);
  ASSERT_EQ(ParseHandover(line, &viewerEnd), 1) << line;
  EXPECT_EQ(hostEnd.role, "host");
  EXPECT_EQ(viewerEnd.role, "viewer");
  EXPECT_EQ(hostEnd.control, 1);
  EXPECT_EQ(viewerEnd.control, 1);
  EXPECT_EQ(hostEnd.sendKey, viewerEnd.recvKey);
  EXPECT_EQ(hostEnd.recvKey, viewerEnd.sendKey);
  EXPECT_NE(hostEnd.sendKey, hostEnd.recvKey);
  ExpectCleanEnd(&host, "Sharing stopped");
  ExpectCleanEnd(&viewer, "Session ended");
}

}  // namespace
