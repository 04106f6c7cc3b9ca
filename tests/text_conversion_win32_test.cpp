// The Windows conversion is the system's own, but for UTF-8 and GBK, which the engine decodes
// itself as on other systems; the GBK cases of the tests need the ANSI code page to be 936, which
// a Chinese system locale gives (under Wine: LANG=zh_CN.UTF-8, generated). The table is checked
// here against the system's code page 936.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gbk_table.h"
#include "platform/text_conversion.h"
#include "test_platform.h"
#include "told_replacements.h"

using namespace std::literals;

TEST(AnsiCodePageTest, Is936) {
  EXPECT_EQ(GetACP(), 936u) << "the GBK cases need a Chinese system locale";
}

// UTF-8 and GBK, the ANSI code page here, are the engine's own and tell each replacement where
// it is, as off Windows; a U+FFFD or a question mark that the input holds is none.
TEST(ReplacementTest, CountsEachReplacementAndTellsWhereTheFirstWasWritten) {
  struct Case {
    const char* name;
    std::uint32_t codePage;
    std::string bytes;
    std::pair<std::int32_t, std::int32_t> told;  // count, first offset
  };
  const Case kCases[] = {
      {"utf-8 with a U+FFFD of its own", kCodePageUtf8, "a\xEF\xBF\xBD"s, {0, -1}},
      {"malformed utf-8", kCodePageUtf8, "a\xEF\xBF\xBD\xC0\x80"s, {2, 2}},
      {"gbk with a question mark of its own", kCodePageAnsi, "a?"s, {0, -1}},
      {"malformed gbk", kCodePageAnsi, "a?\x81"s, {1, 2}},
      {"a gbk lead byte before a byte that ends no pair", kCodePageGbk, "\x81 \x81\x7F"s, {2, 0}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ToldReplacements(c.codePage, c.bytes), c.told);
  }
}

// Every byte and byte pair that the system decodes to a character, the table off Windows decodes
// to the same, and it decodes nothing else: a table in GBK reads alike on both systems. Where the
// system cannot decode, it writes its default character ('?').
TEST(GbkTableTest, DecodesEveryByteAndPairAsTheSystemDoes) {
  CPINFOEXW info;
  ASSERT_TRUE(GetCPInfoExW(936, 0, &info));
  const auto replacement = static_cast<char16_t>(info.UnicodeDefaultChar);
  const auto convert = [](const std::string& bytes) {
    wchar_t out[4] = {};
    const int n = MultiByteToWideChar(936, 0, bytes.data(), static_cast<int>(bytes.size()), out, 4);
    return std::u16string(reinterpret_cast<const char16_t*>(out), static_cast<std::size_t>(n));
  };
  for (int lead = 0x80; lead <= 0xFF; ++lead) {
    const std::u16string single = convert({static_cast<char>(lead)});
    ASSERT_EQ(single.size(), 1u) << "byte " << lead;
    EXPECT_EQ(kGbkSingleBytes[lead - 0x80], single[0] == replacement ? 0 : single[0])
        << "byte " << lead;
    if (lead < kGbkFirstLead || lead >= kGbkFirstLead + kGbkLeadCount) continue;
    for (int trail = 0; trail <= 0xFF; ++trail) {
      // Followed by a byte that shows whether the system took the pair as one character.
      const std::u16string units =
          convert({static_cast<char>(lead), static_cast<char>(trail), 'z'});
      const bool character = units.size() == 2 && units[0] != replacement;
      const bool inTable = trail >= kGbkFirstTrail && trail < kGbkFirstTrail + kGbkTrailCount;
      ASSERT_TRUE(inTable || !character) << "bytes " << lead << " " << trail;
      if (!inTable) continue;
      EXPECT_EQ(kGbkPairs[(lead - kGbkFirstLead) * kGbkTrailCount + (trail - kGbkFirstTrail)],
                character ? units[0] : 0)
          << "bytes " << lead << " " << trail;
    }
  }
}
