/*
 * Checks the scanning functions by what they return and by what they leave in the text, since
 * callers go on from that remainder.
 */
#include "stats/text_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

struct TLinesCase {
  const char* Text;
  std::vector<std::string> Lines;
};

class TakeLineTest : public testing::TestWithParam<TLinesCase> {};

TEST_P(TakeLineTest, SplitsAtLineFeedsOnly) {
  std::string_view text = GetParam().Text;
  std::vector<std::string> lines;
  for (std::string_view line; TakeLine(text, line);) lines.emplace_back(line);
  EXPECT_EQ(lines, GetParam().Lines);
  EXPECT_TRUE(text.empty());
}

// Line feeds at the front give empty lines, while one at the very end does not add another. A
// carriage return stays part of its line.
INSTANTIATE_TEST_SUITE_P(Texts, TakeLineTest,
                         testing::Values(TLinesCase{"", {}}, TLinesCase{"one", {"one"}},
                                         TLinesCase{"one\n", {"one"}},
                                         TLinesCase{"a\nb", {"a", "b"}},
                                         TLinesCase{"\n\nc\n", {"", "", "c"}},
                                         TLinesCase{"cr\r\n", {"cr\r"}}));

struct TNumberCase {
  const char* Text;
  bool Taken;
  int64_t Value;
  const char* Rest;
};

class TakeInt64Test : public testing::TestWithParam<TNumberCase> {};

TEST_P(TakeInt64Test, TakesOneNumberHeldWithinTheRange) {
  std::string_view text = GetParam().Text;
  // A value that no case expects from a successful parse, so the failing cases show that the
  // output is left alone.
  int64_t value = 7;
  EXPECT_EQ(TakeInt64(text, value), GetParam().Taken);
  EXPECT_EQ(value, GetParam().Value);
  EXPECT_EQ(text, GetParam().Rest);
}

// In " - 1" a blank parts the sign from the digit, so nothing is taken and even the leading blank
// stays in the text.
INSTANTIATE_TEST_SUITE_P(
    Texts, TakeInt64Test,
    testing::Values(TNumberCase{"  12 kB", true, 12, " kB"}, TNumberCase{"-5", true, -5, ""},
                    TNumberCase{"+5x", true, 5, "x"},
                    TNumberCase{"18446744073709551616000", true, INT64_MAX, ""},
                    TNumberCase{"-99999999999999999999999", true, INT64_MIN, ""},
                    TNumberCase{"-9223372036854775808", true, INT64_MIN, ""},
                    TNumberCase{"kB", false, 7, "kB"}, TNumberCase{" - 1", false, 7, " - 1"},
                    TNumberCase{"", false, 7, ""}));

TEST(TrimBlanksTest, TakesBlanksFromBothEndsOnly) {
  // The blank before the colon is inside the text and has to stay.
  EXPECT_EQ(TrimBlanks(" \t eth0 : \t"), "eth0 :");
  EXPECT_EQ(TrimBlanks("   "), "");
}

}  // namespace
