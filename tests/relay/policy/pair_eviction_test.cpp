// Pairs holding the table: hosts and viewers of an attacker's own rooms from a few
// addresses (or many /64s of one /48) fill it, and fresh users from networks holding
// little still get in, because the oldest pair of the network holding the most gives way.
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/relay/relay_fixture.h"
#include "tests/support/proxy_header_builder.h"

namespace {

// How a test's clients reach the relay: from an IPv4 loopback source, or through a
// listed balancer at 127.0.0.1 whose PROXY header names an IPv6 source.
struct Reach {
  bool viaProxy;
};

// A loopback address per network number, or 2001:db8:0:N:: through the balancer for the
// crowded /48 (numbers below 100) and 2001:db8:N:1:: for networks of their own.
std::string SourceOf(int network) { return "127.0." + std::to_string(70 + network / 250) + "." + std::to_string(network % 250 + 1); }

void Ipv6Of(int network, uint8_t out[16]) {
  memset(out, 0, 16);
  out[0] = 0x20, out[1] = 0x01, out[2] = 0x0d, out[3] = 0xb8;
  if (network < 100) {
    out[6] = (uint8_t)(network >> 8), out[7] = (uint8_t)network;
  } else {
    out[4] = (uint8_t)(network >> 8), out[5] = (uint8_t)network, out[7] = 1;
  }
  out[15] = 1;
}

int Connect(int port, const Reach& reach, int network) {
  if (!reach.viaProxy) return ConnectRelay(port, SourceOf(network).c_str());
  int fd = ConnectRelay(port, "127.0.0.1");
  uint8_t source[16];
  Ipv6Of(network, source);
  Bytes header = ProxyV2(0x21, 0x21, Tcp6BodyFrom(source, 40000));
  if (fd >= 0 && !SendAll(fd, header.data(), header.size())) {
    CloseSocket(fd);
    return -1;
  }
  return fd;
}

// An end that sent its hello and got `expected`; -1 otherwise.
int OpenEnd(int port, const Reach& reach, int network, uint8_t role, const RoomId& room, char expected) {
  int fd = Connect(port, reach, network);
  std::vector<uint8_t> hello = HelloBytes(role, room);
  char reply = 0;
  if (fd >= 0 && SendAll(fd, hello.data(), hello.size()) && ReceiveOne(fd, &reply, 5000) == 1 && reply == expected)
    return fd;
  CloseSocket(fd);
  return -1;
}

struct Pair {
  int host = -1, viewer = -1;
};

// A host and a viewer of a fresh room, both from `network` (self-paired) or each from its own.
Pair OpenPairFrom(int port, const Reach& reach, int hostNetwork, int viewerNetwork) {
  RoomId room = RandomRoom();
  Pair pair;
  pair.host = OpenEnd(port, reach, hostNetwork, 0, room, 'W');
  if (pair.host >= 0) pair.viewer = OpenEnd(port, reach, viewerNetwork, 1, room, 'P');
  char reply = 0;
  if (pair.viewer < 0 || ReceiveOne(pair.host, &reply, 5000) != 1 || reply != 'P') {
    CloseSocket(pair.host);
    CloseSocket(pair.viewer);
    return Pair{};
  }
  return pair;
}

bool Forwards(const Pair& pair) {
  char reply = 0;
  return SendAll(pair.host, "x", 1) && ReceiveOne(pair.viewer, &reply, 5000) == 1 && reply == 'x';
}

bool BothClosed(const Pair& pair) { return WaitClosed(pair.host, 5000) && WaitClosed(pair.viewer, 5000); }

struct EvictionCase {
  const char* name;
  Reach reach;
  std::vector<int> hogNetworks;  // each holds its pairs from one network (IPv4 address, or a /64)
};
void PrintTo(const EvictionCase& c, std::ostream* out) { *out << c.name; }

class RelayPairEviction : public RelayTest, public ::testing::WithParamInterface<EvictionCase> {
 protected:
  std::vector<Pair> opened;
  // The log is written as stderr takes it: looks for `text` for a few seconds.
  bool LogShows(const char* text) {
    for (int i = 0; i < 300; i++) {
      if (ReadRelayLog(&relay).find(text) != std::string::npos) return true;
      usleep(10000);
    }
    return false;
  }
  Pair Keep(Pair pair) {
    Track(pair.host);
    Track(pair.viewer);
    return pair;
  }
};

// A table of 40: a network holding one pair, a help desk's 4 waiting hosts from one
// address, and hogs' self-paired sessions in the rest. A fresh user pair from elsewhere
// pairs, the hogs' oldest pair closes whole, and neither the small pair nor the help
// desk's rooms are touched; the hogs themselves get nothing more.
TEST_P(RelayPairEviction, FreshUsersGetInAndOnlyTheBiggestHolderGivesWay) {
  const EvictionCase& c = GetParam();
  std::vector<std::string> args = {"--max-connections", "40", "--max-per-ip", "512", "--metrics", "127.0.0.1:0"};
  if (c.reach.viaProxy) args.insert(args.end(), {"--proxy-protocol", "127.0.0.1"});
  ASSERT_NO_FATAL_FAILURE(StartWith(args));
  const int small = 200, helpDesk = 201, freshHost = 202, freshViewer = 203;
  Pair few = Keep(OpenPairFrom(relay.port, c.reach, small, small));
  ASSERT_GE(few.host, 0);
  std::vector<int> desk;
  for (int i = 0; i < 4; i++) desk.push_back(Track(OpenEnd(relay.port, c.reach, helpDesk, 0, RandomRoom(), 'W')));
  for (int fd : desk) ASSERT_GE(fd, 0);
  std::vector<Pair> hogs;
  for (int i = 0; i < 17; i++) {
    int network = c.hogNetworks[i % c.hogNetworks.size()];
    hogs.push_back(Keep(OpenPairFrom(relay.port, c.reach, network, network)));
    ASSERT_GE(hogs.back().host, 0) << "hog pair " << i;
  }
  // Behind the balancer a newcomer is not known before its header, so there a hog's own
  // newcomer may close the hogs' oldest pair: only the direct case shows it gets nothing.
  if (!c.reach.viaProxy)
    EXPECT_EQ(-1, OpenPairFrom(relay.port, c.reach, c.hogNetworks[0], c.hogNetworks[0]).host)
        << "a hog got a place of another hog's";
  Pair fresh = Keep(OpenPairFrom(relay.port, c.reach, freshHost, freshViewer));
  ASSERT_GE(fresh.host, 0) << "a fresh pair was refused while hogs held the table";
  EXPECT_TRUE(Forwards(fresh));
  EXPECT_TRUE(BothClosed(hogs[0])) << "the oldest hog pair of the biggest holder is not closed whole";
  for (size_t i = 1; i < hogs.size(); i++) EXPECT_TRUE(StaysQuiet(hogs[i].host, 0)) << "hog pair " << i;
  EXPECT_TRUE(Forwards(few)) << "the pair of a network holding few was closed";
  for (int fd : desk) EXPECT_TRUE(StaysQuiet(fd, 0)) << "a help desk's room was closed";
  EXPECT_EQ(1, AwaitMetric("lumavane_relay_ends_total{reason=\"pair_evicted\"}", 1));
  EXPECT_TRUE(LogShows("reason=pair_evicted")) << ReadRelayLog(&relay);
}

INSTANTIATE_TEST_SUITE_P(
    Hogs, RelayPairEviction,
    ::testing::Values(EvictionCase{"one_ipv4_address", {false}, {1}},
                      EvictionCase{"two_ipv4_addresses", {false}, {1, 2}},
                      EvictionCase{"ipv6_slash_64s_of_one_slash_48", {true}, {1, 2, 3, 4, 5, 6, 7, 8}}),
    [](const ::testing::TestParamInfo<EvictionCase>& info) { return std::string(info.param.name); });

// Many networks holding one pair each: none holds enough to give way, so a newcomer is
// refused rather than closing a user's session.
TEST_F(RelayPairEviction, NetworksHoldingFewKeepTheirPairs) {
  ASSERT_NO_FATAL_FAILURE(StartWith({"--max-connections", "12", "--metrics", "127.0.0.1:0"}));
  Reach direct = {false};
  std::vector<Pair> pairs;
  for (int i = 0; i < 6; i++) {
    pairs.push_back(Keep(OpenPairFrom(relay.port, direct, 10 + i, 10 + i)));
    ASSERT_GE(pairs.back().host, 0);
  }
  EXPECT_EQ(-1, OpenEnd(relay.port, direct, 100, 0, RandomRoom(), 'W'));
  for (const Pair& pair : pairs) EXPECT_TRUE(Forwards(pair));
  EXPECT_EQ(0, MetricValue(Metrics(), "lumavane_relay_ends_total{reason=\"pair_evicted\"}"));
}

}  // namespace
