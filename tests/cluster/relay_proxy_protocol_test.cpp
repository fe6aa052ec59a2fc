// lumavane-relay --proxy-protocol as a process on loopback, spoken to directly: headers
// right and wrong from a listed address, the same bytes from an address not listed, the
// per-address cap keyed on the user's address, the health check's quiet close, and
// headers dripped in to fill the intake.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ostream>

#include "tests/support/proxy_header_builder.h"
#include "tests/relay/relay_fixture.h"

namespace {

const std::vector<std::string> Listed = {"--proxy-protocol", "127.0.0.1"};

std::string LocalEnd(int fd) {
  sockaddr_in address = {};
  socklen_t length = sizeof(address);
  getsockname(fd, (sockaddr*)&address, &length);
  return "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

class ProxyRelayTest : public RelayTest {
 protected:
  void Start(std::vector<std::string> args) {
    args.insert(args.end(), {"--metrics", "127.0.0.1:0"});
    StartWith(args);
  }
  // Sends header and then a host hello for a fresh room, in one write or byte by byte.
  int SendHeaderAndHello(const Bytes& header, bool byteByByte = false, const char* source = nullptr) {
    int fd = Track(ConnectRelay(relay.port, source));
    Bytes all = Joined(header, HelloBytes(0, RandomRoom()));
    if (!byteByByte) {
      SendAll(fd, all.data(), all.size());
      return fd;
    }
    for (uint8_t byte : all) {
      SendAll(fd, &byte, 1);
      usleep(2000);
    }
    return fd;
  }
  // 1 when the relay wrote a "hold" line for this peer.
  int HoldLogged(const std::string& peer) {
    for (int i = 0; i < 200; i++) {
      if (ReadRelayLog(&relay).find("event=hold room=") != std::string::npos &&
          ReadRelayLog(&relay).find("peer=" + peer + "\n") != std::string::npos)
        return 1;
      usleep(10000);
    }
    return 0;
  }
};

struct AdmittedCase {
  const char* name;
  Bytes header;
  bool byteByByte;
  const char* peer;  // as logged; "" means the connection's own address
};
void PrintTo(const AdmittedCase& c, std::ostream* out) { *out << c.name; }

class ProxyAdmittedTest : public ProxyRelayTest, public ::testing::WithParamInterface<AdmittedCase> {};

TEST_P(ProxyAdmittedTest, TheHelloBehindTheHeaderHoldsARoomForTheUser) {
  ASSERT_NO_FATAL_FAILURE(Start(Listed));
  int fd = SendHeaderAndHello(GetParam().header, GetParam().byteByByte);
  char reply = 0;
  ASSERT_EQ(ReceiveOne(fd, &reply), 1);
  EXPECT_EQ(reply, 'W');
  std::string peer = *GetParam().peer ? GetParam().peer : LocalEnd(fd);
  EXPECT_TRUE(HoldLogged(peer)) << ReadRelayLog(&relay);
}

const AdmittedCase AdmittedCases[] = {
    {"Tcp4", ProxyV2(0x21, 0x11, Tcp4Body(10, 1, 2, 3, 4567)), false, "10.1.2.3:4567"},
    {"Tcp4ByteByByte", ProxyV2(0x21, 0x11, Tcp4Body(10, 1, 2, 3, 4567)), true, "10.1.2.3:4567"},
    {"Tcp6", ProxyV2(0x21, 0x21, Tcp6Body(7, 4567)), false, "[2001:db8::7]:4567"},
    {"Tcp4WithTlvs", ProxyV2(0x21, 0x11, Joined(Tcp4Body(10, 1, 2, 3, 4567), SomeTlvs())), false,
     "10.1.2.3:4567"},
    {"LocalKeepsTheSocketsAddress", ProxyV2(0x20, 0x00, {}), false, ""},
};

INSTANTIATE_TEST_SUITE_P(Headers, ProxyAdmittedTest, ::testing::ValuesIn(AdmittedCases),
                         [](const ::testing::TestParamInfo<AdmittedCase>& info) {
                           return std::string(info.param.name);
                         });

struct RefusedCase {
  const char* name;
  Bytes header;
  const char* fault;
};
void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

class ProxyRefusedTest : public ProxyRelayTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(ProxyRefusedTest, ClosesWithoutAReplyAndCountsIt) {
  ASSERT_NO_FATAL_FAILURE(Start(Listed));
  int fd = SendHeaderAndHello(GetParam().header);
  EXPECT_TRUE(ClosedWithoutReply(fd));
  EXPECT_EQ(AwaitMetric("lumavane_relay_rejections_total{reason=\"bad_proxy_header\"}", 1), 1);
  EXPECT_NE(ReadRelayLog(&relay).find(std::string("reason=bad_proxy_header fault=") + GetParam().fault +
                                      " peer=" + LocalEnd(fd)),
            std::string::npos)
      << ReadRelayLog(&relay);
}

const RefusedCase RefusedCases[] = {
    {"MissingHeader", {}, "signature"},
    {"VersionOneText", {'P', 'R', 'O', 'X', 'Y', ' ', 'T', 'C', 'P', '4', ' '}, "signature"},
    {"VersionOne", ProxyV2(0x11, 0x11, Tcp4Body(10, 1, 2, 3, 4567)), "version"},
    {"CommandTwo", ProxyV2(0x22, 0x11, Tcp4Body(10, 1, 2, 3, 4567)), "command"},
    {"ProxyUnspec", ProxyV2(0x21, 0x00, {}), "protocol"},
    {"ProxyUdp", ProxyV2(0x21, 0x12, Tcp4Body(10, 1, 2, 3, 4567)), "protocol"},
    {"ProxyUnix", ProxyV2(0x21, 0x31, Bytes(216, 0)), "protocol"},
    {"ShortForItsFamily", ProxyV2(0x21, 0x11, Bytes(11, 0)), "length"},
    {"LongerThanAllowed", ProxyV2(0x21, 0x11, Tcp4Body(10, 1, 2, 3, 4567), 1000), "length"},
    {"TlvRunsPastTheEnd", ProxyV2(0x21, 0x11, Joined(Tcp4Body(10, 1, 2, 3, 4567), {4, 0, 9, 1})), "tlv"},
};

INSTANTIATE_TEST_SUITE_P(Headers, ProxyRefusedTest, ::testing::ValuesIn(RefusedCases),
                         [](const ::testing::TestParamInfo<RefusedCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(ProxyRelayTest, ATruncatedHeaderIsRefusedWhenTheConnectionEndsOrTheHelloTimePasses) {
  ASSERT_NO_FATAL_FAILURE(Start({"--proxy-protocol", "127.0.0.1", "--hello-seconds", "1"}));
  Bytes header = ProxyV2(0x21, 0x11, Tcp4Body(10, 1, 2, 3, 4567));
  int ended = Track(ConnectRelay(relay.port));
  SendAll(ended, header.data(), 20);
  shutdown(ended, SHUT_WR);
  EXPECT_TRUE(ClosedWithoutReply(ended));
  EXPECT_EQ(AwaitMetric("lumavane_relay_rejections_total{reason=\"hello_incomplete\"}", 1), 1);
  int silent = Track(ConnectRelay(relay.port));
  SendAll(silent, header.data(), 20);
  EXPECT_TRUE(ClosedWithoutReply(silent));
  EXPECT_EQ(AwaitMetric("lumavane_relay_rejections_total{reason=\"hello_timeout\"}", 1), 1);
}

TEST_F(ProxyRelayTest, AHealthCheckClosingAfterItsLocalHeaderIsNeitherLoggedNorCounted) {
  ASSERT_NO_FATAL_FAILURE(Start(Listed));
  Bytes local = ProxyV2(0x20, 0x00, {});
  for (int i = 0; i < 3; i++) {
    int fd = ConnectRelay(relay.port);
    SendAll(fd, local.data(), local.size());
    CloseSocket(fd);
  }
  int after = SendHeaderAndHello(ProxyV2(0x21, 0x11, Tcp4Body(10, 9, 9, 9, 9)));
  char reply = 0;
  ASSERT_EQ(ReceiveOne(after, &reply), 1);
  EXPECT_EQ(reply, 'W');
  std::string metrics = Metrics();
  EXPECT_EQ(MetricValue(metrics, "lumavane_relay_rejections_total{reason=\"hello_incomplete\"}"), 0);
  EXPECT_EQ(MetricValue(metrics, "lumavane_relay_rejections_total{reason=\"bad_proxy_header\"}"), 0);
  EXPECT_EQ(ReadRelayLog(&relay).find("event=reject"), std::string::npos) << ReadRelayLog(&relay);
}

// The same header is a refused hello where the option does not list the sender, counted
// apart from other bad hellos: a balancer the relay was not told about.
struct UnlistedCase {
  const char* name;
  std::vector<std::string> args;
};
void PrintTo(const UnlistedCase& c, std::ostream* out) { *out << c.name; }

class ProxyUnlistedTest : public ProxyRelayTest, public ::testing::WithParamInterface<UnlistedCase> {};

TEST_P(ProxyUnlistedTest, AHeaderIsABadHello) {
  ASSERT_NO_FATAL_FAILURE(Start(GetParam().args));
  int fd = SendHeaderAndHello(ProxyV2(0x21, 0x11, Tcp4Body(10, 1, 2, 3, 4567)));
  EXPECT_TRUE(ClosedWithoutReply(fd));
  EXPECT_EQ(AwaitMetric("lumavane_relay_rejections_total{reason=\"unexpected_proxy_header\"}", 1), 1);
  EXPECT_EQ(Rejections("bad_magic"), 0);
  // ... and a plain hello from there is served as before.
  int plain = Track(OpenHost(relay.port, RandomRoom()));
  EXPECT_GE(plain, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Senders, ProxyUnlistedTest,
    ::testing::Values(UnlistedCase{"OptionOff", {}},
                      UnlistedCase{"OtherAddressListed", {"--proxy-protocol", "127.0.0.2"}},
                      UnlistedCase{"OtherNetworkListed", {"--proxy-protocol", "10.0.0.0/8,::1"}}),
    [](const ::testing::TestParamInfo<UnlistedCase>& info) { return std::string(info.param.name); });

TEST_F(ProxyRelayTest, AListedNetworkCoversItsAddresses) {
  ASSERT_NO_FATAL_FAILURE(Start({"--proxy-protocol", "127.0.0.0/24"}));
  int fd = SendHeaderAndHello(ProxyV2(0x21, 0x11, Tcp4Body(10, 1, 2, 3, 4567)), false, "127.0.0.9");
  char reply = 0;
  ASSERT_EQ(ReceiveOne(fd, &reply), 1);
  EXPECT_EQ(reply, 'W');
}

TEST_F(ProxyRelayTest, ThePerAddressCapCountsTheUsersAddress) {
  ASSERT_NO_FATAL_FAILURE(Start({"--proxy-protocol", "127.0.0.1", "--max-per-ip", "2"}));
  Bytes first = ProxyV2(0x21, 0x11, Tcp4Body(10, 0, 0, 5, 1001));
  Bytes third = ProxyV2(0x21, 0x11, Tcp4Body(10, 0, 0, 5, 1003));
  char reply = 0;
  for (int i = 0; i < 2; i++) {
    ASSERT_EQ(ReceiveOne(SendHeaderAndHello(first), &reply), 1);
    EXPECT_EQ(reply, 'W');
  }
  EXPECT_TRUE(ClosedWithoutReply(SendHeaderAndHello(third)));
  EXPECT_EQ(AwaitMetric("lumavane_relay_rejections_total{reason=\"max_per_ip\"}", 1), 1);
  EXPECT_NE(ReadRelayLog(&relay).find("reason=max_per_ip peer=10.0.0.5:1003"), std::string::npos)
      << ReadRelayLog(&relay);
  // Another user behind the same balancer is still served.
  ASSERT_EQ(ReceiveOne(SendHeaderAndHello(ProxyV2(0x21, 0x11, Tcp4Body(10, 0, 0, 6, 1004))), &reply), 1);
  EXPECT_EQ(reply, 'W');
}

// HAProxy tries a user's connection once more when its connect is refused before it saw
// the connection established; under load the relay's refusal of the header alone can come
// that early. The retry carries the same user address and port: one user refused.
TEST_F(ProxyRelayTest, ABalancersRetryOfARefusedUserIsCountedOnce) {
  ASSERT_NO_FATAL_FAILURE(Start({"--proxy-protocol", "127.0.0.1", "--max-per-ip", "1"}));
  char reply = 0;
  ASSERT_EQ(ReceiveOne(SendHeaderAndHello(ProxyV2(0x21, 0x11, Tcp4Body(10, 0, 0, 5, 1001))), &reply), 1);
  Bytes refused = ProxyV2(0x21, 0x11, Tcp4Body(10, 0, 0, 5, 1003));
  for (int attempt = 0; attempt < 2; attempt++) {
    int fd = Track(ConnectRelay(relay.port));
    SendAll(fd, refused.data(), refused.size());
    EXPECT_TRUE(ClosedWithoutReply(fd)) << "attempt " << attempt;
  }
  EXPECT_EQ(MetricValue(Metrics(), "lumavane_relay_rejections_total{reason=\"max_per_ip\"}"), 1);
  std::string log = ReadRelayLog(&relay);
  size_t line = log.find("reason=max_per_ip peer=10.0.0.5:1003");
  EXPECT_NE(line, std::string::npos) << log;
  EXPECT_EQ(log.find("reason=max_per_ip peer=10.0.0.5:1003", line + 1), std::string::npos) << log;
  // The user's own next attempt comes from another port: a refusal of its own.
  EXPECT_TRUE(ClosedWithoutReply(SendHeaderAndHello(ProxyV2(0x21, 0x11, Tcp4Body(10, 0, 0, 5, 1004)))));
  EXPECT_EQ(AwaitMetric("lumavane_relay_rejections_total{reason=\"max_per_ip\"}", 2), 2);
}

struct DripCase {
  const char* name;
  std::vector<std::string> args;
  int nofile;  // 0: the relay's own open-file limit
};
void PrintTo(const DripCase& c, std::ostream* out) { *out << c.name; }

class ProxyDripTest : public ProxyRelayTest, public ::testing::WithParamInterface<DripCase> {
 protected:
  // Sends a header for `user` and the hello behind it; 1 when the reply is `expected`.
  int ProxiedEnd(uint8_t role, const RoomId& room, uint8_t user, char expected, int* fd) {
    *fd = Track(ConnectRelay(relay.port));
    Bytes all = Joined(ProxyV2(0x21, 0x11, Tcp4Body(10, 2, 0, user, 1000)), HelloBytes(role, room));
    char reply = 0;
    return SendAll(*fd, all.data(), all.size()) && ReceiveOne(*fd, &reply, 3000) == 1 && reply == expected;
  }
};

// The balancer forwards connections that send their header a byte at a time and never
// finish it, more than the intake (or the descriptors) hold. Ends that come through the
// balancer with their header and hello at once must still pair: the oldest dripping
// headers give way.
TEST_P(ProxyDripTest, TheOldestDrippingHeadersGiveWayToProxiedEnds) {
  std::vector<std::string> args = {"--proxy-protocol", "127.0.0.1"};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  if (GetParam().nofile > 0) {
    std::vector<std::string> limited = {"--nofile=" + std::to_string(GetParam().nofile), LUMAVANE_RELAY_PATH,
                                        "--listen", "127.0.0.1:0"};
    limited.insert(limited.end(), args.begin(), args.end());
    StartWith(limited, "/usr/bin/prlimit");
  } else {
    StartWith(args);
  }
  Bytes header = ProxyV2(0x21, 0x11, Tcp4Body(10, 1, 2, 3, 4567));
  std::vector<int> drips;
  for (int i = 0; i < 60; i++) {
    int fd = Track(ConnectRelay(relay.port));
    SendAll(fd, header.data(), 5);
    drips.push_back(fd);
  }
  usleep(300000);
  RoomId room = RandomRoom();
  int host = -1, viewer = -1;
  ASSERT_TRUE(ProxiedEnd(0, room, 1, 'W', &host)) << "a proxied host was refused";
  ASSERT_TRUE(ProxiedEnd(1, room, 2, 'P', &viewer)) << "a proxied viewer was refused";
  char reply = 0;
  ASSERT_EQ(ReceiveOne(host, &reply), 1);
  EXPECT_EQ(reply, 'P');
  size_t closed = 0;
  for (int fd : drips) closed += StaysQuiet(fd, 0) ? 0 : 1;
  EXPECT_GE(closed, 1u);
  EXPECT_LT(closed, drips.size());
}

INSTANTIATE_TEST_SUITE_P(Shortages, ProxyDripTest,
                         ::testing::Values(DripCase{"intake_full", {"--max-connections", "40"}, 0},
                                           DripCase{"descriptors_short", {"--max-connections", "20000"}, 40}),
                         [](const ::testing::TestParamInfo<DripCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(ProxyOptionTest, RefusesABadList) {
  for (const char* value : {"", "10.0.0.1/8", "10.0.0.0/33", "relay.example.net", "10.0.0.1,"}) {
    CommandResult result = RunRelayCommand({"--proxy-protocol", value});
    EXPECT_EQ(result.status, 2) << value;
    EXPECT_NE(result.err.find("--proxy-protocol"), std::string::npos) << result.err;
  }
  EXPECT_NE(RunRelayCommand({"--help"}).out.find("--proxy-protocol FROM"), std::string::npos);
}

}  // namespace
