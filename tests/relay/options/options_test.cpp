// Options and endpoints.
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <string>
#include <vector>

#include "relay/log/log.h"
#include "relay/options/endpoint.h"
#include "relay/options/options.h"

namespace {

// Runs argument lists through the option parser and compares the resulting fields, outcome or
// error text. Parse puts a program name in front of the arguments, as a real command line has, and
// hands back the message when asked; Format turns a parsed endpoint back into text so that address
// and port are compared together. The tests cover the defaults, both ways of writing a value,
// refused values, and the common 16-byte address form.
OptionsOutcome Parse(std::vector<std::string> args, RelayOptions* options, std::string* error = nullptr) {
  std::vector<char*> argv = {const_cast<char*>("lumavane-relay")};
  for (std::string& arg : args) argv.push_back(arg.data());
  char text[256] = "";
  OptionsOutcome outcome = ParseRelayOptions((int)argv.size(), argv.data(), options, text, sizeof(text));
  if (error != nullptr) *error = text;
  return outcome;
}

std::string Format(const RelayEndpoint& endpoint) {
  char text[80];
  FormatEndpoint((const sockaddr*)&endpoint.address, text, sizeof(text));
  return text;
}

TEST(RelayOptions, Defaults) {
  RelayOptions options;
  ASSERT_EQ(OptionsRun, Parse({}, &options));
  EXPECT_EQ("0.0.0.0:21127", Format(options.listen));
  EXPECT_EQ(0, options.metricsEnabled);
  EXPECT_EQ(10u, options.helloSeconds);
  EXPECT_EQ(190u, options.roomSeconds);
  EXPECT_EQ(60u, options.idleSeconds);
  EXPECT_EQ(30u, options.drainSeconds);
  EXPECT_EQ(20000u, options.maxConnections);
  EXPECT_EQ(512u, options.maxPerIp);
  EXPECT_EQ(32u, options.maxWaitingPerIp);
  EXPECT_EQ(256u, options.maxWaitingPerIpv6Network);
  EXPECT_EQ(48u, options.ipv6NetworkBits);
  EXPECT_EQ(0u, options.sessionBytesPerSecond);
  EXPECT_EQ(0u, options.totalBytesPerSecond);
  EXPECT_EQ(LogInfo, options.logLevel);
  EXPECT_EQ(4096u, options.maxPending);
  EXPECT_EQ(8u, options.maxPendingPerIp);
  EXPECT_EQ(64u, options.ipv6PrefixBits);
  // Megabytes here are binary: 256 << 20 is 268,435,456 bytes.
  EXPECT_EQ(256ull << 20, options.bufferBudgetBytes);
}

TEST(RelayOptions, EveryOptionInBothForms) {
  RelayOptions options;
  // Values are distinct from the defaults, so an option that was parsed but not stored would show
  // up below.
  ASSERT_EQ(OptionsRun, Parse({"--listen", "[::]:1", "--metrics=127.0.0.1:9100", "--hello-seconds", "2",
                               "--room-seconds=3", "--idle-seconds", "4", "--drain-seconds", "0",
                               "--max-connections", "100", "--max-per-ip=5", "--session-mbps", "0.5",
                               "--total-mbps", "1000", "--log-level", "debug", "--max-pending", "50",
                               "--max-pending-per-ip=2", "--ipv6-prefix", "48", "--max-buffered-mb=3",
                               "--admission-threads", "3"},
                              &options));
  EXPECT_EQ("[::]:1", Format(options.listen));
  EXPECT_EQ(1, options.metricsEnabled);
  EXPECT_EQ("127.0.0.1:9100", Format(options.metrics));
  EXPECT_EQ(2u, options.helloSeconds);
  EXPECT_EQ(3u, options.roomSeconds);
  EXPECT_EQ(4u, options.idleSeconds);
  EXPECT_EQ(0u, options.drainSeconds);
  EXPECT_EQ(100u, options.maxConnections);
  EXPECT_EQ(5u, options.maxPerIp);
  // Rates are given in decimal megabits and kept in bytes: 0.5 * 1,000,000 / 8 = 62,500, and 1,000
  // gives 125,000,000.
  EXPECT_EQ(62500u, options.sessionBytesPerSecond);
  EXPECT_EQ(125000000u, options.totalBytesPerSecond);
  EXPECT_EQ(LogDebug, options.logLevel);
  EXPECT_EQ(50u, options.maxPending);
  EXPECT_EQ(2u, options.maxPendingPerIp);
  EXPECT_EQ(48u, options.ipv6PrefixBits);
  EXPECT_EQ(3ull << 20, options.bufferBudgetBytes);
  EXPECT_EQ(3u, options.admissionThreads);
  EXPECT_EQ(1, options.admissionThreadsGiven);
  // Help is reported even after another valid option.
  EXPECT_EQ(OptionsHelp, Parse({"--idle-seconds", "9", "--help"}, &options));
  EXPECT_EQ(OptionsVersion, Parse({"--version"}, &options));
}

TEST(RelayOptions, BadValuesNameTheOption) {
  // Several values sit just past a limit or would slip through a looser parser: 4294967297 is 2^32
  // + 1 and would wrap to 1 in 32 bits, 1048577 is 2^20 + 1, "12x" has a numeric start, and "+5"
  // is a number to strtol. The lone --drain-seconds lacks its value.
  const std::vector<std::vector<std::string>> cases = {
      {"--listen", "0.0.0.0"},        {"--listen", "[::1]"},      {"--listen", "::1:5"},
      {"--listen", "300.1.1.1:5"},    {"--listen", "1.2.3.4:+5"}, {"--listen", "1.2.3.4:123456"},
      {"--hello-seconds", "0"},       {"--idle-seconds", "12x"},  {"--max-connections", "1"},
      {"--max-per-ip", "4294967297"}, {"--session-mbps", "-1"},   {"--total-mbps", "nan"},
      {"--total-mbps", "1e9"},        {"--log-level", "INFO"},    {"--drain-seconds"},
      {"--ipv6-prefix", "0"},         {"--max-buffered-mb", "1048577"}, {"--max-pending", "-1"},
      {"--max-waiting-per-ip", "0"},  {"--ipv6-network-prefix", "129"}, {"--admission-threads", "0"},
      {"--admission-threads", "65"},
  };
  for (const std::vector<std::string>& args : cases) {
    RelayOptions options;
    std::string error;
    EXPECT_EQ(OptionsBad, Parse(args, &options, &error))
        << args[0] << " " << (args.size() > 1 ? args[1] : "");
    // The message must contain the option as typed, so a user with many options knows which to
    // correct.
    EXPECT_NE(std::string::npos, error.find(args[0])) << error;
  }
}

// An IPv4 address and its IPv4-mapped IPv6 form must give the same 16 bytes, so code that compares
// addresses sees one client. Ports come back in host byte order, hence plain 80 and 81.
TEST(RelayEndpoint, MapsBothFamiliesToOneAddressForm) {
  RelayEndpoint four, six;
  ASSERT_TRUE(ParseEndpoint("10.1.2.3:80", &four));
  ASSERT_TRUE(ParseEndpoint("[::ffff:10.1.2.3]:81", &six));
  uint8_t a[16], b[16];
  uint16_t portA = 0, portB = 0;
  MapEndpointAddress((const sockaddr*)&four.address, a, &portA);
  MapEndpointAddress((const sockaddr*)&six.address, b, &portB);
  EXPECT_EQ(0, memcmp(a, b, 16));
  EXPECT_EQ(80, portA);
  EXPECT_EQ(81, portB);
}

}  // namespace
