// Published known answers through the CNG paths: RFC 4231 for HMAC-SHA256 and
// the GCM test cases of McGrew and Viega (NIST's GCM validation set) for AES-256-GCM.
#include "session/app_state.h"
#include "session/secure_channel.h"
#include "session/session.h"
#include "tests/session/hex.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

struct HmacCase {
  const char* name;
  std::vector<unsigned char> key;
  std::vector<unsigned char> data;
  const char* mac;  // RFC 4231 case 5 publishes only the first 128 bits
};

const HmacCase Rfc4231Cases[] = {
    {"Case1", std::vector<unsigned char>(20, 0x0b), Bytes("Hi There"),
     "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
    {"Case2", Bytes("Jefe"), Bytes("what do ya want for nothing?"),
     "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
    {"Case3", std::vector<unsigned char>(20, 0xaa), std::vector<unsigned char>(50, 0xdd),
     "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
    {"Case4", FromHex("0102030405060708090a0b0c0d0e0f10111213141516171819"),
     std::vector<unsigned char>(50, 0xcd),
     "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
    {"Case5", std::vector<unsigned char>(20, 0x0c), Bytes("Test With Truncation"),
     "a3b6167473100ee06e0c796c2955552b"},
    {"Case6", std::vector<unsigned char>(131, 0xaa),
     Bytes("Test Using Larger Than Block-Size Key - Hash Key First"),
     "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    {"Case7", std::vector<unsigned char>(131, 0xaa),
     Bytes("This is a test using a larger than block-size key and a larger than block-size data. The key "
           "needs to "
           "be hashed before being used by the HMAC algorithm."),
     "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const HmacCase& c, std::ostream* os) { *os << c.name; }

class Rfc4231Test : public ::testing::TestWithParam<HmacCase> {};

TEST_P(Rfc4231Test, HmacSha256GivesThePublishedMac) {
  const HmacCase& c = GetParam();
  unsigned char mac[32];
  ASSERT_EQ(HmacSha256(c.key.data(), (int)c.key.size(), c.data.data(), (int)c.data.size(), mac), 1);
  std::vector<unsigned char> expected = FromHex(c.mac);
  EXPECT_EQ(std::vector<unsigned char>(mac, mac + expected.size()), expected);
}

INSTANTIATE_TEST_SUITE_P(Vectors, Rfc4231Test, ::testing::ValuesIn(Rfc4231Cases),
                         [](const ::testing::TestParamInfo<HmacCase>& info) {
                           return std::string(info.param.name);
                         });

struct GcmCase {
  const char* name;
  const char* key;
  const char* nonce;
  const char* plain;
  const char* cipher;
  const char* tag;
};

const GcmCase GcmCases[] = {
    {"TestCase14", "0000000000000000000000000000000000000000000000000000000000000000",
     "000000000000000000000000", "00000000000000000000000000000000", "cea7403d4d606b6e074ec5d3baf39d18",
     "d0d1c8a799996bf0265b98b5d48ab919"},
    {"TestCase15", "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
     "cafebabefacedbaddecaf888",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
     "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
     "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad",
     "b094dac5d93471bdec1a502270e3cc6c"},
};

void PrintTo(const GcmCase& c, std::ostream* os) { *os << c.name; }

class GcmVectorTest : public ::testing::TestWithParam<GcmCase> {
 protected:
  std::vector<unsigned char> key = FromHex(GetParam().key);
  std::vector<unsigned char> nonce = FromHex(GetParam().nonce);
  std::vector<unsigned char> plain = FromHex(GetParam().plain);
  std::vector<unsigned char> sealed = Concat(FromHex(GetParam().cipher), FromHex(GetParam().tag));

  static std::vector<unsigned char> Concat(std::vector<unsigned char> a,
                                           const std::vector<unsigned char>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }
};

TEST_P(GcmVectorTest, SealWritesCiphertextThenTag) {
  std::vector<unsigned char> out(sealed.size() + 1, 0x5A);
  ASSERT_EQ(AesGcmTransform(1, key.data(), nonce.data(), plain.data(), (int)plain.size(), out.data()), 1);
  EXPECT_EQ(std::vector<unsigned char>(out.begin(), out.end() - 1), sealed);
  EXPECT_EQ(out.back(), 0x5A);
}

TEST_P(GcmVectorTest, OpenReadsTheTagAfterTheCiphertext) {
  std::vector<unsigned char> out(plain.size() + 1, 0x5A);
  ASSERT_EQ(AesGcmTransform(0, key.data(), nonce.data(), sealed.data(), (int)plain.size(), out.data()), 1);
  EXPECT_EQ(std::vector<unsigned char>(out.begin(), out.end() - 1), plain);
  EXPECT_EQ(out.back(), 0x5A);
}

TEST_P(GcmVectorTest, OpenRefusesAnyFlippedBitAndLeavesNoPlaintext) {
  const size_t positions[] = {0, plain.size() - 1, plain.size(), sealed.size() - 1};
  for (size_t position : positions) {
    for (int bit : {0, 7}) {
      std::vector<unsigned char> altered = sealed;
      altered[position] ^= (unsigned char)(1 << bit);
      std::vector<unsigned char> out(plain.size(), 0x5A);
      EXPECT_EQ(AesGcmTransform(0, key.data(), nonce.data(), altered.data(), (int)plain.size(), out.data()),
                0)
          << position << ":" << bit;
      EXPECT_EQ(out, std::vector<unsigned char>(plain.size(), 0)) << position << ":" << bit;
    }
  }
}

TEST_P(GcmVectorTest, OpenRefusesAnotherNonceOrKey) {
  std::vector<unsigned char> out(plain.size());
  std::vector<unsigned char> otherNonce = nonce;
  otherNonce[11] ^= 1;
  EXPECT_EQ(AesGcmTransform(0, key.data(), otherNonce.data(), sealed.data(), (int)plain.size(), out.data()),
            0);
  std::vector<unsigned char> otherKey = key;
  otherKey[0] ^= 0x80;
  EXPECT_EQ(AesGcmTransform(0, otherKey.data(), nonce.data(), sealed.data(), (int)plain.size(), out.data()),
            0);
}

INSTANTIATE_TEST_SUITE_P(Vectors, GcmVectorTest, ::testing::ValuesIn(GcmCases),
                         [](const ::testing::TestParamInfo<GcmCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
