// A test fixture that owns one relay process and the sockets a test opened.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/relay/relay_client.h"
#include "tests/support/relay_process.h"

class RelayTest : public ::testing::Test {
 protected:
  RelayProcess relay = {};

  void StartWith(const std::vector<std::string>& args, const char* program = nullptr) {
    ASSERT_TRUE(StartRelay(&relay, args, program)) << ReadRelayLog(&relay);
  }
  // Starts the relay with args under an open-file limit of `nofile` (prlimit), or
  // under its own limit when nofile is 0.
  void StartUnderFileLimit(const std::vector<std::string>& args, int nofile) {
    if (nofile == 0) return StartWith(args);
    std::vector<std::string> limited = {"--nofile=" + std::to_string(nofile), LUMAVANE_RELAY_PATH, "--listen",
                                        "127.0.0.1:0"};
    limited.insert(limited.end(), args.begin(), args.end());
    StartWith(limited, "/usr/bin/prlimit");
  }
  int Track(int fd) {
    sockets.push_back(fd);
    return fd;
  }
  std::string Metrics() { return FetchMetrics(&relay); }
  long long Rejections(const char* reason) {
    return MetricValue(Metrics(), std::string("lumavane_relay_rejections_total{reason=\"") + reason + "\"}");
  }
  long long Ends(const char* reason) {
    return MetricValue(Metrics(), std::string("lumavane_relay_ends_total{reason=\"") + reason + "\"}");
  }
  // Polls a metric until it has the value; returns the last value read.
  long long AwaitMetric(const std::string& sample, long long value) {
    long long seen = -1;
    for (int i = 0; i < 1500 && seen != value; i++) {
      seen = MetricValue(Metrics(), sample);
      if (seen != value) usleep(10000);
    }
    return seen;
  }
  void TearDown() override {
    for (int fd : sockets) CloseSocket(fd);
    StopRelay(&relay, 9);
  }

 private:
  std::vector<int> sockets;
};

// 1 when the relay closes fd without sending it a single byte.
inline int ClosedWithoutReply(int fd) {
  char byte = 0;
  return ReceiveOne(fd, &byte) == 0;
}

// ThreadSanitizer slows every thread several times and unevenly: a test of shares
// of a rate measures the slowdown there, not the relay.
inline bool RunsUnderThreadSanitizer() {
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
  return true;
#endif
#endif
  return false;
}

// A relay test that opens pairs and keeps their two ends.
class RelayPairsTest : public RelayTest {
 protected:
  std::vector<int> hosts, viewers;

  void OpenPairs(int count) {
    for (int i = 0; i < count; i++) {
      int host = -1, viewer = -1;
      ASSERT_TRUE(OpenPair(relay.port, &host, &viewer)) << i;
      hosts.push_back(Track(host));
      viewers.push_back(Track(viewer));
    }
  }
};
