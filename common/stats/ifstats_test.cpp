/*
 * Checks interface statistics from the raw /proc/net/dev text to the finished rate row. Tables
 * cover the pure steps one by one: formatting a rate, parsing a line's counters and dividing
 * differences by the interval. The fixture tests then run the whole path on a staged file, where
 * reading adds a wall-clock stamp and FormatRates replaces the caller's last reading. Several
 * tests start from records filled with marker values, so that a field changed by mistake shows.
 */
#include "stats/ifstats.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "util/temp_dir.h"

namespace {

// A rate and the exact text expected for it, leading blanks included.
struct TRateCase {
  double Value;
  const char* Text;
};

class FormatRateTest : public testing::TestWithParam<TRateCase> {};

TEST_P(FormatRateTest, WritesUnitRoundingAndPadding) {
  EXPECT_EQ(FormatRate(GetParam().Value), GetParam().Text);
}

// The divisor of the G unit. Being a power of two, it scales a double without rounding, so rows
// written as a multiple of it get that multiple back exactly.
constexpr double kGiga = 1073741824.0;

// The unit is chosen before rounding and each limit must be exceeded: 1024 stays " 1024", and
// 1048575.5 / 1024 rounds up to "1024k" without moving on to M. 1535 / 1024 is just under 1.5 and
// gives 1k, 1536 / 1024 is 1.5 and gives 2k. Negative values pass no limit, hence "-5000" without
// a suffix. Five characters is a minimum, so "10240G" is not cut. 5e18 still takes the integer
// path, 1e30 the std::to_chars one.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, FormatRateTest,
    testing::Values(TRateCase{0, "    0"}, TRateCase{0.4, "    0"}, TRateCase{0.5, "    1"},
                    TRateCase{2.5, "    3"}, TRateCase{999.5, " 1000"}, TRateCase{1024, " 1024"},
                    TRateCase{1025, "   1k"}, TRateCase{1535, "   1k"}, TRateCase{1536, "   2k"},
                    TRateCase{1048576, "1024k"}, TRateCase{1048577, "   1M"},
                    TRateCase{1.5 * 1048576, "   2M"}, TRateCase{kGiga, "1024M"},
                    TRateCase{kGiga + 1, "   1G"}, TRateCase{1.5 * kGiga, "   2G"},
                    TRateCase{1024 * kGiga, "1024G"}, TRateCase{10240 * kGiga, "10240G"},
                    TRateCase{-3.5, "   -4"}, TRateCase{-0.2, "    0"}, TRateCase{-5000, "-5000"},
                    // The double just below one half, which adding a half would round up.
                    TRateCase{0.49999999999999994, "    0"}, TRateCase{-0.5, "   -1"},
                    TRateCase{1023.5, " 1024"}, TRateCase{1048575.5, "1024k"},
                    // Whole numbers all the way to the end of the integer range, and beyond it.
                    TRateCase{5e18 * kGiga, "5000000000000000000G"},
                    TRateCase{1e30 * kGiga, "1000000000000000019884624838656G"}));

// Both forms the kernel writes: a blank after the colon (narrow counters) and none (a counter
// wide enough to reach the colon).
constexpr const char* kProcNetDev =
    "Inter-|   Receive                                                |  Transmit\n"
    " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs "
    "drop fifo colls carrier compressed\n"
    "    lo:    1200      12    0    0    0     0          0         0     1200      12    0 "
    "   0    0     0       0          0\n"
    "  eth1:   5000      50    0    0    0     0          0         0     7000      70    0 "
    "   0    0     0       0          0\n"
    " eth10:12345678901 987654    1    2    3     4          5         6 23456789012  876543  "
    "  7    8    9    10      11         12\n"
    "\teth2\t:\t1\t2\t3\t4\t5\t6\t7\t8\t9\t10\t11\t12\t13\t14\t15\t16\n"
    "  ppp0: 1 2 3 4 5 6 7 8 9\n";

// The four counters follow the order of the line's columns, with receive packets before transmit
// bytes. TIfCounters declares its members in another order, so the two lists cannot be copied into
// each other by position.
struct TParseCase {
  const char* Name;
  bool Found;
  int64_t RxBytes, RxPackets, TxBytes, TxPackets;
};

class ParseIfCountersTest : public testing::TestWithParam<TParseCase> {};

TEST_P(ParseIfCountersTest, TakesFirstSecondNinthAndTenthNumbers) {
  const TParseCase& c = GetParam();
  // Marker values: -1 must survive in each counter when nothing is found, and 77 and 88 must
  // survive in every case, because parsing does not touch the stamp.
  TIfCounters counters{-1, -1, -1, -1, 77, 88};
  EXPECT_EQ(ParseIfCounters(kProcNetDev, c.Name, counters), c.Found);
  EXPECT_EQ(counters.RxBytes, c.RxBytes);
  EXPECT_EQ(counters.RxPackets, c.RxPackets);
  EXPECT_EQ(counters.TxBytes, c.TxBytes);
  EXPECT_EQ(counters.TxPackets, c.TxPackets);
  EXPECT_EQ(counters.Seconds, 77);
  EXPECT_EQ(counters.Millis, 88);
}

// Names are compared whole and with case after trimming, so "eth1" does not pick up the eth10 line
// and "eth" finds nothing. The eth2 row has tabs on both sides of the colon.
INSTANTIATE_TEST_SUITE_P(
    LineForms, ParseIfCountersTest,
    testing::Values(
        TParseCase{"lo", true, 1200, 12, 1200, 12}, TParseCase{"eth1", true, 5000, 50, 7000, 70},
        TParseCase{"eth10", true, 12345678901, 987654, 23456789012, 876543},
        TParseCase{"eth2", true, 1, 2, 9, 10},
        // Absent names and a line short of ten numbers leave the record as it was.
        TParseCase{"eth", false, -1, -1, -1, -1}, TParseCase{"eth3", false, -1, -1, -1, -1},
        TParseCase{"ETH1", false, -1, -1, -1, -1}, TParseCase{"ppp0", false, -1, -1, -1, -1}));

// The first line stores 1, 2, 9 and 10, and the second overwrites them. The third breaks off at
// its fourth number; since counters are stored after all ten are read, it changes nothing and the
// earlier success still counts.
TEST(ParseIfCounters, LaterLineOfTheSameNameWins) {
  TIfCounters counters;
  EXPECT_TRUE(
      ParseIfCounters("eth0: 1 2 3 4 5 6 7 8 9 10\neth0: 11 12 0 0 0 0 0 0 19 20\n"
                      "eth0: 1 2 3\n",
                      "eth0", counters));
  EXPECT_EQ(counters.RxBytes, 11);
  EXPECT_EQ(counters.RxPackets, 12);
  EXPECT_EQ(counters.TxBytes, 19);
  EXPECT_EQ(counters.TxPackets, 20);
}

// The first number is 2^64 - 1, beyond int64_t, and is expected to be held at INT64_MAX instead of
// failing the line. The ninth is INT64_MAX itself, the largest value that fits.
TEST(ParseIfCounters, LastLineWithoutLineFeedAndHugeCounters) {
  TIfCounters counters;
  EXPECT_TRUE(ParseIfCounters("eth0:18446744073709551615 2 0 0 0 0 0 0 9223372036854775807 4",
                              "eth0", counters));
  EXPECT_EQ(counters.RxBytes, INT64_MAX);
  EXPECT_EQ(counters.TxBytes, INT64_MAX);
  EXPECT_EQ(counters.TxPackets, 4);
}

// Builds a record by position, so the parameters must keep the member order of TIfCounters: both
// byte counters, then both packet counters, then the stamp.
TIfCounters Reading(int64_t rxBytes, int64_t txBytes, int64_t rxPackets, int64_t txPackets,
                    int32_t seconds, int32_t millis) {
  return {rxBytes, txBytes, rxPackets, txPackets, seconds, millis};
}

// Two stamped readings and the rates expected between them. Packets chooses which pair of counters
// is used, and What names the row in a failure message.
struct TIntervalCase {
  const char* What;
  TIfCounters Last, Now;
  bool Packets;
  double Rx, Tx;
};

class IntervalRatesTest : public testing::TestWithParam<TIntervalCase> {};

TEST_P(IntervalRatesTest, RatesPerSecond) {
  const TIntervalCase& c = GetParam();
  TIfRates rates = IntervalRates(c.Last, c.Now, c.Packets);
  EXPECT_DOUBLE_EQ(rates.Rx, c.Rx) << c.What;
  EXPECT_DOUBLE_EQ(rates.Tx, c.Tx) << c.What;
}

INSTANTIATE_TEST_SUITE_P(
    Intervals, IntervalRatesTest,
    testing::Values(TIntervalCase{"bytes over two seconds", Reading(1000, 2000, 10, 20, 100, 500),
                                  Reading(5000, 4048, 99, 99, 102, 500), false, 2000, 1024},
                    TIntervalCase{"packets across a second boundary",
                                  Reading(1000, 2000, 10, 20, 100, 900),
                                  Reading(5000, 4048, 30, 21, 101, 400), true, 40, 2},
                    TIntervalCase{"same millisecond", Reading(0, 0, 0, 0, 100, 5),
                                  Reading(1 << 30, 1 << 30, 9, 9, 100, 5), false, 0, 0},
                    TIntervalCase{"clock set back", Reading(0, 0, 0, 0, 100, 5),
                                  Reading(1000, 1000, 9, 9, 99, 5), false, 0, 0},
                    TIntervalCase{"receive counter reset", Reading(900000, 100, 0, 0, 100, 0),
                                  Reading(10, 1100, 0, 0, 101, 0), false, 0, 1000},
                    TIntervalCase{"transmit packets wrapped", Reading(0, 0, 5, INT64_MAX, 100, 0),
                                  Reading(0, 0, 15, 3, 110, 0), true, 1, 0},
                    TIntervalCase{"no earlier reading", TIfCounters{},
                                  Reading(5000, 5000, 9, 9, 1000, 5), false, 0, 0},
                    TIntervalCase{"seconds wrap at 32 bits", Reading(0, 0, 0, 0, INT32_MAX, 500),
                                  Reading(3000, 0, 0, 0, INT32_MIN, 500), false, 3000, 0}));

// Fifteen is 2 for "r:", 5 for the rate, 3 for " t:" and 5 again. Both counters fall between the
// two readings here, so neither direction may show a negative rate that would widen the row.
TEST(FormatRateLine, IdleAndBackwardsCountersStayFifteenCharacters) {
  EXPECT_EQ(FormatRateLine({}), "r:    0 t:    0");
  TIfRates rates =
      IntervalRates(Reading(5000, 5000, 0, 0, 10, 0), Reading(0, 1, 0, 0, 11, 0), false);
  EXPECT_EQ(FormatRateLine(rates), "r:    0 t:    0");
  EXPECT_EQ(FormatRateLine({1536, 1048577}), "r:   2k t:   1M");
  EXPECT_EQ(FormatRateLine({999.5, 1048576}), "r: 1000 t:1024k");
}

// A staged root holding proc/net/dev, as PANELMON_ROOT points the daemon at it.
class StagedNetDev : public testing::Test {
 protected:
  // Makes the directory but not the file; the test of the unreadable file relies on that.
  void SetUp() override { std::filesystem::create_directories(Root_ / "proc/net"); }
  // The stream is a temporary, so it is flushed and closed when the statement ends and the text is
  // on disk before anything reads it.
  void Write(const std::string& text) { std::ofstream(Root_ / "proc/net/dev") << text; }

  // Must stay declared before Root_, whose initializer calls Path() on it; members are initialized
  // in the order of declaration.
  TStagedRoot Staged_{"ifstats_test"};
  const std::filesystem::path& Root_ = Staged_.Path();
};

TEST_F(StagedNetDev, ReadingIsStampedWithTheWallClock) {
  Write("eth0: 100 2 0 0 0 0 0 0 300 4 0 0 0 0 0 0\n");
  TIfCounters counters;
  // The same clock as the stamp, read on both sides of it, truncated to milliseconds as the stamp
  // is: time() lags CLOCK_REALTIME by up to a tick, so it cannot bound the stamp.
  const auto millisecondsOf = [](const timespec& at) {
    // Narrows the seconds to 32 bits exactly as the stamp does, so the bounds and the stamp remain
    // comparable.
    return static_cast<int64_t>(static_cast<int32_t>(at.tv_sec)) * 1000 + at.tv_nsec / 1000000;
  };
  timespec before{};
  timespec after{};
  ASSERT_EQ(clock_gettime(CLOCK_REALTIME, &before), 0);
  // An assertion that ends the test, since the checks below mean nothing on a record that was not
  // filled.
  ASSERT_TRUE(ReadIfCounters("eth0", counters));
  ASSERT_EQ(clock_gettime(CLOCK_REALTIME, &after), 0);
  EXPECT_EQ(counters.RxBytes, 100);
  EXPECT_EQ(counters.TxPackets, 4);
  EXPECT_GE(counters.Millis, 0);
  EXPECT_LE(counters.Millis, 999);
  const int64_t stamp = static_cast<int64_t>(counters.Seconds) * 1000 + counters.Millis;
  EXPECT_GE(stamp, millisecondsOf(before));
  EXPECT_LE(stamp, millisecondsOf(after));
}

TEST_F(StagedNetDev, FormatRatesTakesTheNewReadingAsLast) {
  Write("eth0: 100 2 0 0 0 0 0 0 300 4 0 0 0 0 0 0\n");
  // The stamp of 1 s matters: a record stamped 0 and 0 counts as never filled in, and the rates
  // would be 0 without any division.
  TIfCounters last = Reading(0, 0, 0, 0, 1, 0);
  std::string line = FormatRates("eth0", false, last);
  EXPECT_EQ(line, "r:    0 t:    0");  // 400 bytes over decades
  EXPECT_EQ(last.RxBytes, 100);
  EXPECT_EQ(last.TxBytes, 300);
  EXPECT_GT(last.Seconds, 1);
}

TEST_F(StagedNetDev, GoneInterfaceShowsZeroAndKeepsTheLastReading) {
  Write("eth1: 100 2 0 0 0 0 0 0 300 4 0 0 0 0 0 0\n");
  // Six different values, so that a field overwritten or swapped would be noticed. The file lists
  // eth1 alone, and FormatRates returns before it assigns last.
  TIfCounters last = Reading(5, 6, 7, 8, 9, 10);
  EXPECT_EQ(FormatRates("eth0", true, last), "r:    0 t:    0");
  EXPECT_EQ(last.RxBytes, 5);
  EXPECT_EQ(last.TxBytes, 6);
  EXPECT_EQ(last.RxPackets, 7);
  EXPECT_EQ(last.TxPackets, 8);
  EXPECT_EQ(last.Seconds, 9);
  EXPECT_EQ(last.Millis, 10);
}

// No file is written first, so opening it fails with the system's "No such file or directory". The
// message must carry the path below the staged root, which also shows that the root was honoured.
TEST_F(StagedNetDev, UnreadableFileRaisesAnErrorNamingIt) {
  TIfCounters counters;
  try {
    ReadIfCounters("eth0", counters);
    FAIL() << "no error raised";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()),
              "cannot read " + (Root_ / "proc/net/dev").string() + ": No such file or directory");
  }
}

}  // namespace
