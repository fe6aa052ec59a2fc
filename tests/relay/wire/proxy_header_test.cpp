// The PROXY v2 header checks, in-process: every field of the header refused where it is
// wrong, at the byte where it becomes wrong, and a read never asked to take more bytes
// than the header holds.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <ostream>

#include "relay/wire/proxy_header.h"
#include "tests/support/proxy_header_builder.h"

namespace {

// Gives CheckProxyHeader each prefix of an input in turn, from no bytes upwards, and requires the
// verdict at exactly the length where it becomes possible. Every call gets a fresh ProxyHeader and
// all the bytes so far, so nothing is carried over between calls. A hello is placed behind each
// header, because both share one connection and the wanted length must not reach into it. The
// table holds the headers, each with its expected verdict and either the fault or the user's
// address.
struct HeaderCase {
  const char* name;
  Bytes bytes;
  ProxyHeaderStatus status;  // for the whole input
  uint8_t fault;
  size_t badAt;        // Bad: the fewest bytes that already show the fault
  std::string source;  // Complete PROXY: the user's address as printed
  uint16_t port;
};
// GoogleTest finds this function by the argument's type; without it, a failing case would be
// printed as raw bytes.
void PrintTo(const HeaderCase& c, std::ostream* out) { *out << c.name; }

// Its first byte already differs from the PROXY signature, which is why the case made of this
// hello alone goes bad after 1 byte.
Bytes Hello() { return {'L', 'V', 'S', '1', 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}; }
Bytes Zeros(size_t n) { return Bytes(n, 0); }

std::string SourceText(const ProxyHeader& header) {
  char text[64] = "";
  static const uint8_t Mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (memcmp(header.source, Mapped, 12) == 0)
    inet_ntop(AF_INET, header.source + 12, text, sizeof(text));
  else
    inet_ntop(AF_INET6, header.source, text, sizeof(text));
  return text;
}

// The first number of a header holds the version in its high half and the command in its low half;
// the second holds the family and the transport, so 0x21, 0x11 is a version 2 PROXY header for TCP
// over IPv4. A fault in them shows at byte 13 or 14, and one in the two-byte length at byte 16. A
// TLV fault is expected only once the whole header is in: 16 + 12 + 5 = 33 bytes.
const HeaderCase HeaderCases[] = {
    {"Tcp4", ProxyV2(0x21, 0x11, Tcp4Body(10, 1, 2, 3, 4567)), ProxyHeaderComplete, ProxyFaultNone, 0,
     "10.1.2.3", 4567},
    {"Tcp6", ProxyV2(0x21, 0x21, Tcp6Body(7, 80)), ProxyHeaderComplete, ProxyFaultNone, 0, "2001:db8::7", 80},
    {"Tcp4WithTlvs", ProxyV2(0x21, 0x11, Joined(Tcp4Body(192, 0, 2, 9, 1), SomeTlvs())), ProxyHeaderComplete,
     ProxyFaultNone, 0, "192.0.2.9", 1},
    {"Local", ProxyV2(0x20, 0x00, {}), ProxyHeaderComplete, ProxyFaultNone, 0, "", 0},
    {"LocalWithAddresses", ProxyV2(0x20, 0x11, Tcp4Body(10, 1, 2, 3, 4567)), ProxyHeaderComplete,
     ProxyFaultNone, 0, "", 0},
    {"LocalUnix", ProxyV2(0x20, 0x31, Zeros(216)), ProxyHeaderComplete, ProxyFaultNone, 0, "", 0},
    {"Hello", Hello(), ProxyHeaderBad, ProxyFaultSignature, 1, "", 0},
    {"VersionOneText",
     {'P', 'R', 'O', 'X', 'Y', ' ', 'T', 'C', 'P', '4'},
     ProxyHeaderBad,
     ProxyFaultSignature,
     1,
     "",
     0},
    {"SignatureLastByte",
     Joined({0x0D, 0x0A, 0x0D, 0x0A, 0x00, 0x0D, 0x0A, 0x51, 0x55, 0x49, 0x54, 0x0B}, Zeros(20)),
     ProxyHeaderBad, ProxyFaultSignature, 12, "", 0},
    {"VersionOne", ProxyV2(0x11, 0x11, Tcp4Body(10, 1, 2, 3, 4567)), ProxyHeaderBad, ProxyFaultVersion, 13,
     "", 0},
    {"VersionThree", ProxyV2(0x31, 0x11, Tcp4Body(10, 1, 2, 3, 4567)), ProxyHeaderBad, ProxyFaultVersion, 13,
     "", 0},
    {"CommandTwo", ProxyV2(0x22, 0x11, Tcp4Body(10, 1, 2, 3, 4567)), ProxyHeaderBad, ProxyFaultCommand, 13,
     "", 0},
    {"ProxyUnspec", ProxyV2(0x21, 0x00, {}), ProxyHeaderBad, ProxyFaultProtocol, 14, "", 0},
    {"ProxyUdp4", ProxyV2(0x21, 0x12, Tcp4Body(10, 1, 2, 3, 4567)), ProxyHeaderBad, ProxyFaultProtocol, 14,
     "", 0},
    {"ProxyUdp6", ProxyV2(0x21, 0x22, Tcp6Body(7, 80)), ProxyHeaderBad, ProxyFaultProtocol, 14, "", 0},
    {"ProxyUnix", ProxyV2(0x21, 0x31, Zeros(216)), ProxyHeaderBad, ProxyFaultProtocol, 14, "", 0},
    {"FamilyFour", ProxyV2(0x21, 0x41, Zeros(12)), ProxyHeaderBad, ProxyFaultProtocol, 14, "", 0},
    {"TransportThree", ProxyV2(0x21, 0x13, Zeros(12)), ProxyHeaderBad, ProxyFaultProtocol, 14, "", 0},
    {"LocalUnknownProtocol", ProxyV2(0x20, 0x01, {}), ProxyHeaderBad, ProxyFaultProtocol, 14, "", 0},
    {"ShortForTcp4", ProxyV2(0x21, 0x11, Zeros(11)), ProxyHeaderBad, ProxyFaultLength, 16, "", 0},
    {"ShortForTcp6", ProxyV2(0x21, 0x21, Zeros(35)), ProxyHeaderBad, ProxyFaultLength, 16, "", 0},
    {"LocalShortForItsFamily", ProxyV2(0x20, 0x11, {}), ProxyHeaderBad, ProxyFaultLength, 16, "", 0},
    {"LongerThanAllowed", ProxyV2(0x21, 0x11, Tcp4Body(10, 1, 2, 3, 4567), 497), ProxyHeaderBad,
     ProxyFaultLength, 16, "", 0},
    {"TlvRunsPastTheEnd", ProxyV2(0x21, 0x11, Joined(Tcp4Body(10, 1, 2, 3, 4567), {0x04, 0x00, 0x09, 1, 2})),
     ProxyHeaderBad, ProxyFaultTlv, 33, "", 0},
    {"TlvCutInItsLength", ProxyV2(0x21, 0x11, Joined(Tcp4Body(10, 1, 2, 3, 4567), {0x04, 0x00})),
     ProxyHeaderBad, ProxyFaultTlv, 30, "", 0},
};

class ProxyHeaderCaseTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(ProxyHeaderCaseTest, ChecksEveryPrefixAndTheWhole) {
  const HeaderCase& c = GetParam();
  Bytes input = Joined(c.bytes, Hello());  // what follows a header must never be taken
  size_t headerLength = c.status == ProxyHeaderComplete ? c.bytes.size() : 0;
  for (size_t length = 0; length <= input.size(); length++) {
    ProxyHeader header;
    size_t wanted = 0;
    ProxyHeaderStatus status = CheckProxyHeader(input.data(), length, &header, &wanted);
    // Shorter prefixes have to pass the incomplete check further down, so this is first true at
    // exactly badAt: a fault reported one byte early fails there, and one byte late fails here.
    if (c.status == ProxyHeaderBad && length >= c.badAt) {
      ASSERT_EQ(status, ProxyHeaderBad) << "after " << length << " bytes";
      EXPECT_EQ(header.fault, c.fault) << ProxyHeaderFaultName(header.fault);
      return;
    }
    if (c.status == ProxyHeaderComplete && length >= headerLength) {
      ASSERT_EQ(status, ProxyHeaderComplete) << "after " << length << " bytes";
      EXPECT_EQ(header.length, headerLength);
      EXPECT_EQ(wanted, headerLength);
      // Byte 12 shares the command with the version: 0x21 gives command 1 and 0x20 gives 0.
      EXPECT_EQ(header.command, c.bytes[12] & 0x0F);
      // A LOCAL header must leave the source all zero, printed as "::", even when it carries
      // addresses.
      EXPECT_EQ(SourceText(header), c.source.empty() ? "::" : c.source);
      EXPECT_EQ(header.sourcePort, c.port);
      return;
    }
    ASSERT_EQ(status, ProxyHeaderIncomplete) << "after " << length << " bytes";
    // A caller that reads up to the wanted length would make no progress if it were not beyond
    // what is already there.
    EXPECT_GT(wanted, length);
    if (c.status == ProxyHeaderComplete) EXPECT_LE(wanted, headerLength) << "a read would take the hello";
  }
  FAIL() << "the input never reached its verdict";
}

INSTANTIATE_TEST_SUITE_P(Headers, ProxyHeaderCaseTest, ::testing::ValuesIn(HeaderCases),
                         [](const ::testing::TestParamInfo<HeaderCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
