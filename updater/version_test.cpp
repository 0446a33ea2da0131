/*
 * Pins down which texts count as a version, how versions compare and how they are written. The
 * parsing test goes through a table in which nullopt marks a text to be refused; the others check
 * single values, including the image file's shorter form.
 */
#include "version.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(Version, ParsesTheSeriesAndABuildNumber) {
  struct TCase {
    std::string_view Text;
    std::optional<uint32_t> Build;
  };
  // "2.00.1000000000" would fit uint32_t but has ten digits, one more than allowed. Blanks and
  // signs are refused, not skipped.
  const std::vector<TCase> cases = {
      {"2.00.0", 0},
      {"2.00.57", 57},
      {"2.00.999999999", 999999999},
      {"2.00.", std::nullopt},
      {"2.00.057", std::nullopt},
      {"2.00.1000000000", std::nullopt},
      {"2.01.5", std::nullopt},
      {"2.0.5", std::nullopt},
      {"2.00.5 ", std::nullopt},
      {" 2.00.5", std::nullopt},
      {"2.00.-5", std::nullopt},
      {"2.00.5a", std::nullopt},
      {"57", std::nullopt},
      {"", std::nullopt},
      {"2.00.+5", std::nullopt},
  };
  for (const TCase& c : cases) {
    std::optional<TVersion> version = ParseVersion(c.Text);
    // Stops the test on a mismatch, so c.Build surely holds a value where it is read below.
    ASSERT_EQ(version.has_value(), c.Build.has_value()) << c.Text;
    if (version) {
      EXPECT_EQ(version->Build, *c.Build) << c.Text;
    }
  }
}

TEST(Version, OrdersByBuildNumberNotByText) {
  // As text "2.00.9" sorts after "2.00.10"; as versions it comes before.
  EXPECT_LT(*ParseVersion("2.00.9"), *ParseVersion("2.00.10"));
  EXPECT_LT(*ParseVersion("2.00.99"), *ParseVersion("2.00.100"));
  EXPECT_EQ(*ParseVersion("2.00.57"), TVersion{57});
  EXPECT_GT(*ParseVersion("2.00.1"), *ParseVersion("2.00.0"));
}

TEST(Version, FormatsWhatItParses) {
  // 0 and 999999999 are the ends of the range the parser accepts.
  for (uint32_t build : {0u, 7u, 57u, 999999999u}) {
    EXPECT_EQ(ParseVersion(FormatVersion(TVersion{build})), TVersion{build});
  }
  EXPECT_EQ(FormatVersion(TVersion{1187}), "2.00.1187");
}

TEST(Version, ImageVersionFileHoldsTheBuildNumberOrTheWholeVersion) {
  EXPECT_EQ(ParseImageVersion("1187"), TVersion{1187});
  EXPECT_EQ(ParseImageVersion("2.00.1187"), TVersion{1187});
  EXPECT_EQ(ParseImageVersion("2.00.boot-test"), std::nullopt);
  EXPECT_EQ(ParseImageVersion(""), std::nullopt);
  EXPECT_EQ(ParseImageVersion("01187"), std::nullopt);
}

}  // namespace
