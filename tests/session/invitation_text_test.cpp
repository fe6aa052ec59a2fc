// Reading pasted invitations and mapping random bytes to symbols.
#include "session/invitation_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

const std::string Symbols = "UVWXYZ23456789ABCDEFGHJKLM";  // 26 members, the last six letters included

struct PasteCase {
  const char* name;
  std::string text;
  bool accepted;
};

std::string WithSymbolAt(int index, char c) {
  std::string text = Symbols;
  text[index] = c;
  return text;
}

const PasteCase PasteCases[] = {
    {"UpperCase", Symbols, true},
    {"LowerCase", "uvwxyz23456789abcdefghjklm", true},
    {"MixedCase", "uVwXyZ23456789aBcDeFgHjKlM", true},
    {"HyphenGroups", "UVWXY-Z2345-6789A-BCDEF-GHJKL-M", true},
    {"SpaceGroups", "UVWX YZ23 4567 89AB CDEF GHJK LM", true},
    {"LineBreaksAround", "\r\n  " + Symbols + " \r\n", true},
    {"SeparatorsBetweenEverySymbol", "U-V W\rX\nYZ23456789ABCDEFGHJKLM", true},
    {"SeparatorsAfterTheLastSymbol", Symbols + "---   \r\n\r\n", true},
    {"Empty", "", false},
    {"OnlySeparators", " -\r\n- ", false},
    {"TwentyFiveSymbols", Symbols.substr(0, 25), false},
    {"TwentyFiveSymbolsAndSeparators", Symbols.substr(0, 25) + "- \r\n", false},
    {"TwentySevenSymbols", Symbols + "2", false},
    {"TwentySevenSymbolsThenSeparators", Symbols + "N\r\n", false},
    {"TwentySevenSymbolsLowerCase", "uvwxyz23456789abcdefghjklmn", false},
    {"DigitZero", WithSymbolAt(3, '0'), false},
    {"DigitOne", WithSymbolAt(3, '1'), false},
    {"LetterI", WithSymbolAt(0, 'I'), false},
    {"LetterO", WithSymbolAt(25, 'O'), false},
    {"LowerI", WithSymbolAt(10, 'i'), false},
    {"LowerO", WithSymbolAt(10, 'o'), false},
    {"Tab", "UVWXYZ\t23456789ABCDEFGHJKLM", false},
    {"TrailingTab", Symbols + "\t", false},
    {"Dot", "UVWXYZ.23456789ABCDEFGHJKLM", false},
    {"Underscore", "UVWXYZ_23456789ABCDEFGHJKLM", false},
    {"Byte128", WithSymbolAt(5, '\x80'), false},
    {"Byte255", WithSymbolAt(5, '\xFF'), false},
    {"Utf8NonBreakingSpace",
     "UVWXYZ\xC2\xA0"
     "23456789ABCDEFGHJKLM",
     false},
    {"FullWidthA", WithSymbolAt(12, '\xEF') + "\xBC\xA1", false},
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const PasteCase& c, std::ostream* os) { *os << c.name; }

class ParseInvitationTextTest : public ::testing::TestWithParam<PasteCase> {};

TEST_P(ParseInvitationTextTest, AcceptsExactlyTheValidPastes) {
  const PasteCase& c = GetParam();
  char out[InvitationLength + 1];
  memset(out, 0x55, sizeof(out));
  int result = ParseInvitationText(c.text.c_str(), out);
  EXPECT_EQ(result, c.accepted ? 1 : 0);
  if (c.accepted) {
    EXPECT_EQ(std::string(out, sizeof(out)), Symbols + std::string(1, '\0'));
  }
}

INSTANTIATE_TEST_SUITE_P(Pastes, ParseInvitationTextTest, ::testing::ValuesIn(PasteCases),
                         [](const ::testing::TestParamInfo<PasteCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(ParseInvitationText, EmptyTextClearsTheFirstByte) {
  char out[InvitationLength + 1] = "UVWXYZ23456789ABCDEFGHJKLM";
  EXPECT_EQ(ParseInvitationText("", out), 0);
  EXPECT_EQ(out[0], 0);
}

TEST(InvitationAlphabet, HasThirtyTwoDistinctSymbolsWithoutLookAlikes) {
  ASSERT_EQ(strlen(InvitationAlphabet), 32u);
  for (int i = 0; i < 32; i++)
    for (int j = i + 1; j < 32; j++) EXPECT_NE(InvitationAlphabet[i], InvitationAlphabet[j]);
  for (char c : std::string("01IO")) EXPECT_EQ(strchr(InvitationAlphabet, c), nullptr) << c;
}

TEST(MapInvitationSymbols, EverySymbolComesFromEightByteValues) {
  int count[32] = {};
  for (int value = 0; value < 256; value++) {
    unsigned char random[InvitationLength];
    memset(random, value, sizeof(random));
    char minted[InvitationLength + 1];
    MapInvitationSymbols(random, minted);
    ASSERT_EQ(minted[InvitationLength], 0);
    ASSERT_EQ(minted[0], InvitationAlphabet[value & 0x1F]) << value;
    count[strchr(InvitationAlphabet, minted[InvitationLength - 1]) - InvitationAlphabet]++;
  }
  for (int i = 0; i < 32; i++) EXPECT_EQ(count[i], 8) << InvitationAlphabet[i];
}

TEST(MapInvitationSymbols, MintedTextParsesBackUnchanged) {
  unsigned char random[InvitationLength];
  for (int i = 0; i < InvitationLength; i++) random[i] = (unsigned char)(37 * i + 250);
  char minted[InvitationLength + 1];
  char parsed[InvitationLength + 1];
  MapInvitationSymbols(random, minted);
  ASSERT_EQ(ParseInvitationText(minted, parsed), 1);
  EXPECT_STREQ(parsed, minted);
}

}  // namespace
