// The --proxy-protocol list: what it accepts, what it refuses, and which addresses it matches.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <string>

#include "relay/options/proxy_sources.h"
#include "tests/support/proxy_header_builder.h"

namespace {

// Parses comma-separated address lists, then probes a parsed list with 16-byte addresses and
// prints it back. IPv4 probes are built in IPv4-mapped form, the one the matcher is given for both
// families. The cases sit at the edges of each network, where a wrong prefix length would show.
struct SourcesCase {
  const char* text;
  int valid;
};

TEST(ProxySourcesTest, AcceptsAddressesAndNetworksAndRefusesTheRest) {
  const SourcesCase cases[] = {
      {"127.0.0.1", 1},   {"10.0.0.0/8", 1}, {"10.0.0.0/24,::1", 1}, {"::/0", 1},      {"0.0.0.0/0", 1},
      {"fd00::/8", 1},    {"10.0.0.1/8", 0}, {"10.0.0.0/33", 0},     {"::1/129", 0},   {"", 0},
      {",", 0},           {"10.0.0.1,", 0},  {"relay.example", 0},   {"10.0.0.0/", 0}, {"10.0.0.0/-1", 0},
      {"10.0.0.0/8x", 0}, {"[::1]", 0},      {"1.2.3.4:80", 0},
  };
  for (const SourcesCase& c : cases) {
    ProxySources sources;
    EXPECT_EQ(ParseProxySources(c.text, &sources), c.valid) << c.text;
  }
  std::string many;
  // Each of the 17 addresses is valid alone, so only their number can cause the refusal.
  for (int i = 0; i < 17; i++) many += (i ? ",10.0.0." : "10.0.0.") + std::to_string(i);
  ProxySources sources;
  EXPECT_EQ(ParseProxySources(many.c_str(), &sources), 0) << "more networks than the list holds";
}

Bytes MappedFour(const char* text) {
  Bytes address(16, 0);
  address[10] = address[11] = 0xFF;
  inet_pton(AF_INET, text, address.data() + 12);
  return address;
}

Bytes Six(const char* text) {
  Bytes address(16, 0);
  inet_pton(AF_INET6, text, address.data());
  return address;
}

TEST(ProxySourcesTest, MatchesOnlyInsideTheNetworks) {
  ProxySources sources;
  ASSERT_EQ(ParseProxySources("10.1.2.0/23,192.0.2.7,2001:db8:40::/42", &sources), 1);
  struct Probe {
    Bytes address;
    int listed;
  } probes[] = {
      {MappedFour("10.1.2.0"), 1},   {MappedFour("10.1.3.255"), 1},   {MappedFour("10.1.4.0"), 0},
      {MappedFour("10.1.1.255"), 0}, {MappedFour("192.0.2.7"), 1},    {MappedFour("192.0.2.8"), 0},
      {Six("2001:db8:40::1"), 1},    {Six("2001:db8:7f:ffff::1"), 1}, {Six("2001:db8:80::"), 0},
      {Six("::ffff:10.1.2.5"), 1},   {Six("::10.1.2.5"), 0},
  };
  for (const Probe& probe : probes) {
    char text[64];
    inet_ntop(AF_INET6, probe.address.data(), text, sizeof(text));
    EXPECT_EQ(IsProxySource(&sources, probe.address.data()), probe.listed) << text;
  }
  char list[256];
  FormatProxySources(&sources, list, sizeof(list));
  // A bare address is printed with its full prefix, /32.
  EXPECT_STREQ(list, "10.1.2.0/23,192.0.2.7/32,2001:db8:40::/42");
}

}  // namespace
