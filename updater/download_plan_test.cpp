/*
 * Checks the resume offset at its boundaries and the Content-Range reader against accepted and
 * refused values.
 */
#include "download_plan.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(DownloadPlan, GoesOnWhereTheKeptPartEnds) {
  EXPECT_EQ(ResumeOffset(0, 100), 0u);
  EXPECT_EQ(ResumeOffset(40, 100), 40u);
  EXPECT_EQ(ResumeOffset(100, 100), 100u);  // whole already: only the check remains
  EXPECT_EQ(ResumeOffset(101, 100), 0u);    // another bundle's leftover
}

TEST(DownloadPlan, ReadsOneSatisfiedByteRange) {
  struct TCase {
    std::string_view Value;
    std::optional<TContentRange> Range;
  };
  // The first three values are accepted, the smallest being a single byte of a one-byte file. The
  // others each break one rule, among them a total not above the last byte, a reversed range, a
  // doubled or trailing space and a number of twenty digits.
  const std::vector<TCase> cases = {
      {"bytes 40-99/100", TContentRange{40, 99, 100}},
      {"bytes 0-0/1", TContentRange{0, 0, 1}},
      {"bytes 40-99/*", TContentRange{40, 99, std::nullopt}},
      {"bytes */100", std::nullopt},
      {"bytes 40-99/99", std::nullopt},
      {"bytes 99-40/100", std::nullopt},
      {"bytes 40-/100", std::nullopt},
      {"bytes -40/100", std::nullopt},
      {"items 40-99/100", std::nullopt},
      {"bytes  40-99/100", std::nullopt},
      {"bytes 40-99/100 ", std::nullopt},
      {"bytes 40-99", std::nullopt},
      {"bytes 99999999999999999999-1/2", std::nullopt},
  };
  for (const TCase& c : cases) {
    std::optional<TContentRange> range = ParseContentRange(c.Value);
    // Asserted, not just expected, because the lines below dereference both optionals.
    ASSERT_EQ(range.has_value(), c.Range.has_value()) << c.Value;
    if (!range) continue;
    EXPECT_EQ(range->First, c.Range->First) << c.Value;
    EXPECT_EQ(range->Last, c.Range->Last) << c.Value;
    EXPECT_EQ(range->Total, c.Range->Total) << c.Value;
  }
}

}  // namespace
