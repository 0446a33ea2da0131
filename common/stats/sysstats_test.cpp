/*
 * Checks the percentage arithmetic, the parsers and the text rows against tables of cases, then
 * runs the two Read functions on files staged in a temporary folder. The table suites call
 * functions that depend only on their arguments, so their expected values can be worked out by
 * hand. The staged suite instead rewrites or removes files between calls, which also shows that a
 * later call sees the new content. Only the sysinfo() fallback depends on the machine the tests
 * run on, so it is held to loose bounds.
 */
#include "stats/sysstats.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "util/temp_dir.h"

namespace {

// Both samples are written as /proc/stat lines, so each case passes through ParseCpuTimes before
// CpuPercent sees it.
struct TCpuCase {
  const char* What;
  const char* Prev;
  const char* Cur;
  int Percent;
};

class CpuPercentTest : public testing::TestWithParam<TCpuCase> {};

TEST_P(CpuPercentTest, BusyShareOfTheInterval) {
  const TCpuCase& c = GetParam();
  std::optional<TCpuTimes> prev = ParseCpuTimes(c.Prev);
  std::optional<TCpuTimes> cur = ParseCpuTimes(c.Cur);
  // Stops the test here if a line did not parse, since the next statement dereferences both
  // optionals.
  ASSERT_TRUE(prev && cur) << c.What;
  EXPECT_EQ(CpuPercent(*prev, *cur), c.Percent) << c.What;
}

// In the ten-number case the busy counters advance by 100 + 10 + 30 + 20 + 60 + 5 = 225 and the
// idle ones by 100 + 100 = 200. The idle share is 200 of 425, or 47.06, which rounds to 47 and
// leaves 53. Counting the last two numbers as busy too would give 62. Where idle went back, only
// 50 user and 50 I/O wait ticks remain, hence 50.
INSTANTIATE_TEST_SUITE_P(
    Lines, CpuPercentTest,
    testing::Values(
        TCpuCase{"four numbers", "cpu  100 0 100 800", "cpu  110 0 110 880", 20},
        TCpuCase{"idle share 12.5 rounds to 12", "cpu 0 0 0 0", "cpu 4 2 1 1", 88},
        TCpuCase{"idle share 13.5 rounds to 14", "cpu 0 0 0 0", "cpu 170 1 2 27", 86},
        TCpuCase{"ten numbers, guest already in user", "cpu  1000 50 300 8000 200 10 40 5 100 0",
                 "cpu  1100 60 330 8100 300 30 100 10 200 7", 53},
        TCpuCase{"softirq alone saturates the box", "cpu  0 0 0 1000 0 0 0",
                 "cpu  0 0 0 1000 0 0 500", 100},
        TCpuCase{"iowait counts as idle", "cpu 0 0 0 0 0", "cpu 25 0 0 25 50", 25},
        TCpuCase{"no ticks", "cpu 5 5 5 5 5 5 5 5", "cpu 5 5 5 5 5 5 5 5", 0},
        TCpuCase{"busy counter went back", "cpu 500 0 0 0", "cpu 100 0 0 100", 0},
        TCpuCase{"idle counter went back", "cpu 0 0 0 500 0", "cpu 50 0 0 100 50", 50},
        TCpuCase{"every counter reset", "cpu 90 90 90 90 90 90 90 90", "cpu 1 1 1 1 1 1 1 1", 0}));

TEST(ParseCpuTimes, ReadsEachFieldAndLeavesMissingOnesZero) {
  std::optional<TCpuTimes> four = ParseCpuTimes("cpu  1 2 3 4");
  ASSERT_TRUE(four);
  EXPECT_EQ(four->User, 1);
  EXPECT_EQ(four->Nice, 2);
  EXPECT_EQ(four->System, 3);
  EXPECT_EQ(four->Idle, 4);
  EXPECT_EQ(four->IoWait, 0);
  EXPECT_EQ(four->Steal, 0);
  // The 9 and 10 have no field to go to; parsing must still succeed and leave the first eight in
  // place.
  std::optional<TCpuTimes> ten = ParseCpuTimes("cpu 1 2 3 4 5 6 7 8 9 10");
  ASSERT_TRUE(ten);
  EXPECT_EQ(ten->IoWait, 5);
  EXPECT_EQ(ten->Irq, 6);
  EXPECT_EQ(ten->SoftIrq, 7);
  EXPECT_EQ(ten->Steal, 8);
}

class UnparsableCpuLineTest : public testing::TestWithParam<const char*> {};

TEST_P(UnparsableCpuLineTest, GivesNothing) { EXPECT_FALSE(ParseCpuTimes(GetParam())); }

// "1 2 3 4" fails because its 1 is taken as the leading word, which leaves three numbers. "cpu 1 2
// x 4" stops at the x with two, and the 4 behind it is not reached.
INSTANTIATE_TEST_SUITE_P(Lines, UnparsableCpuLineTest,
                         testing::Values("", "   ", "cpu", "cpu 1 2 3", "cpu a b c d", "1 2 3 4",
                                         "cpu 1 2 x 4"));

struct TUsedCase {
  int64_t Used, Total;
  std::optional<int> Percent;
};

class UsedPercentTest : public testing::TestWithParam<TUsedCase> {};

TEST_P(UsedPercentTest, RoundsTiesToEvenWithinZeroToHundred) {
  EXPECT_EQ(UsedPercent(GetParam().Used, GetParam().Total), GetParam().Percent);
}

INSTANTIATE_TEST_SUITE_P(Figures, UsedPercentTest,
                         testing::Values(TUsedCase{1, 8, 12}, TUsedCase{27, 200, 14},
                                         TUsedCase{1, 200, 0}, TUsedCase{3, 200, 2},
                                         TUsedCase{0, 100, 0}, TUsedCase{-50, 100, 0},
                                         TUsedCase{100, 100, 100}, TUsedCase{150, 100, 100},
                                         TUsedCase{10, 0, std::nullopt},
                                         TUsedCase{10, -5, std::nullopt}));

struct TMeminfoCase {
  const char* What;
  const char* Text;
  std::optional<int> Percent;
};

class MeminfoTest : public testing::TestWithParam<TMeminfoCase> {};

TEST_P(MeminfoTest, TotalLessAvailable) {
  EXPECT_EQ(MemPercentFromMeminfo(GetParam().Text), GetParam().Percent) << GetParam().What;
}

INSTANTIATE_TEST_SUITE_P(
    Files, MeminfoTest,
    testing::Values(
        TMeminfoCase{"current kernel",
                     "MemTotal:        2000000 kB\nMemFree:          100000 kB\n"
                     "MemAvailable:    1500000 kB\nBuffers:           20000 kB\n"
                     "Cached:          1300000 kB\nShmem:            400000 kB\n",
                     25},
        TMeminfoCase{"before 3.14: no MemAvailable",
                     "MemTotal:        2000000 kB\nMemFree:          100000 kB\n"
                     "Buffers:           20000 kB\n",
                     std::nullopt},
        TMeminfoCase{"no MemTotal", "MemAvailable:    1500000 kB\n", std::nullopt},
        TMeminfoCase{"MemTotal of 0", "MemTotal: 0 kB\nMemAvailable: 0 kB\n", std::nullopt},
        TMeminfoCase{"available above total", "MemTotal: 100 kB\nMemAvailable: 120 kB\n", 0},
        TMeminfoCase{"last line without line feed", "MemTotal: 1000 kB\nMemAvailable: 1 kB", 100},
        TMeminfoCase{"available beyond both ends of the range",
                     "MemTotal: 18446744073709551616000 kB\n"
                     "MemAvailable: -99999999999999999999999 kB\n",
                     100},
        TMeminfoCase{"negative available: more in use than there is",
                     "MemTotal: 1000 kB\nMemAvailable: -5 kB\n", 100},
        TMeminfoCase{"small total, available below the range",
                     "MemTotal: 1000 kB\nMemAvailable: -99999999999999999999999 kB\n", 100},
        TMeminfoCase{"fuzzed: available at the bottom of the range, large total",
                     "MemTotal:       720575940379279360 kB\n"
                     "MemAvailable:   -9223372036854775808 kB\n",
                     100},
        TMeminfoCase{"total and available both beyond the range",
                     "MemTotal: 18446744073709551616000 kB\n"
                     "MemAvailable: 18446744073709551616000 kB\n",
                     0},
        TMeminfoCase{"huge total, little available",
                     "MemTotal: 18446744073709551616000 kB\nMemAvailable: 1 kB\n", 100},
        TMeminfoCase{"negative total",
                     "MemTotal: -99999999999999999999999 kB\nMemAvailable: 5 kB\n", std::nullopt},
        TMeminfoCase{"key matched whole",
                     "MemTotalX: 50 kB\nMemTotal: 1000 kB\n"
                     "XMemAvailable: 1 kB\nMemAvailable: 875 kB\n",
                     12}));

// Memory is filled in the order Total, Free, Buffers, MemUnit.
struct TSysinfoCase {
  const char* What;
  TSysMemory Memory;
  std::optional<int> Percent;
};

class SysinfoTest : public testing::TestWithParam<TSysinfoCase> {};

TEST_P(SysinfoTest, TotalLessFreeAndBuffers) {
  EXPECT_EQ(MemPercentFromSysinfo(GetParam().Memory), GetParam().Percent) << GetParam().What;
}

// MemUnit must not affect the result, so a unit of 0 gives the same 60 as a unit of 1. With 2^62
// units of 4096 bytes the product would be 2^74, yet the ratio is still 50. UINT64_MAX free plus
// 10 in buffers would wrap to 9 if added, and 100 - 9 would wrongly show 91 in use.
INSTANTIATE_TEST_SUITE_P(
    Figures, SysinfoTest,
    testing::Values(
        TSysinfoCase{"bytes", {1000, 300, 100, 1}, 60},
        TSysinfoCase{"pages of 4 KiB beyond 32 bits", {4000000000u, 1000000000u, 0, 4096}, 75},
        TSysinfoCase{"unit 0 of old kernels", {1000, 300, 100, 0}, 60},
        TSysinfoCase{"free and buffers above total", {1000, 900, 200, 1}, 0},
        TSysinfoCase{"no memory at all", {0, 0, 0, 1}, std::nullopt},
        TSysinfoCase{"amounts in bytes beyond 64 bits", {1ull << 62, 1ull << 61, 0, 4096}, 50},
        TSysinfoCase{"free and buffers beyond 64 bits together", {100, UINT64_MAX, 10, 1}, 0},
        TSysinfoCase{"free beyond the signed range", {INT64_MAX, UINT64_MAX, 0, 1}, 0},
        TSysinfoCase{"total beyond the signed range", {UINT64_MAX, 0, 0, 1}, 100}));

// One percentage is checked in the bare field and in both rows, so a change of padding shows in
// all three texts.
struct TFieldCase {
  std::optional<int> Percent;
  const char* Field;
  const char* CpuText;
  const char* RamText;
};

class PercentFieldTest : public testing::TestWithParam<TFieldCase> {};

TEST_P(PercentFieldTest, ThreeColumnsRightAligned) {
  const TFieldCase& c = GetParam();
  EXPECT_EQ(PercentField(c.Percent), c.Field);
  EXPECT_EQ(CpuRow(c.Percent), c.CpuText);
  EXPECT_EQ(RamRow(c.Percent), c.RamText);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PercentFieldTest,
    testing::Values(TFieldCase{0, "  0", "CPU:   0%     ", "RAM:   0% used  "},
                    TFieldCase{5, "  5", "CPU:   5%     ", "RAM:   5% used  "},
                    TFieldCase{50, " 50", "CPU:  50%     ", "RAM:  50% used  "},
                    TFieldCase{100, "100", "CPU: 100%     ", "RAM: 100% used  "},
                    TFieldCase{std::nullopt, " --", "CPU:  --%     ", "RAM:  --% used  "}));

// Gives each test its own root with an empty proc folder; the folder has to exist first because
// std::ofstream does not create one.
class StagedProc : public testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(Root_ / "proc"); }
  // The stream is a temporary, closed at the end of the statement, so the text is in the file
  // before the next read. Opening it also cuts off what an earlier Write left there.
  void Write(const char* name, const std::string& text) { std::ofstream(Root_ / name) << text; }

  // Declared before Root_, which binds to a path inside it; members are initialized in the order
  // of their declaration.
  TStagedRoot Staged_{"sysstats_test"};
  const std::filesystem::path& Root_ = Staged_.Path();
};

TEST_F(StagedProc, CpuTimesComeFromTheFirstLineOnly) {
  // The cpu0 line holds different numbers, so reading the wrong line would show in User and Steal.
  Write("proc/stat", "cpu  10 20 30 40 50 60 70 80 0 0\ncpu0 1 2 3 4 5 6 7 8 0 0\nintr 5\n");
  std::optional<TCpuTimes> times = ReadCpuTimes();
  ASSERT_TRUE(times);
  EXPECT_EQ(times->User, 10);
  EXPECT_EQ(times->Steal, 80);
  // The second line would parse, but the first has a word and no numbers, so the result has to be
  // empty.
  Write("proc/stat", "garbage\ncpu 1 2 3 4\n");
  EXPECT_FALSE(ReadCpuTimes());
}

TEST_F(StagedProc, UnreadableStatRaisesAnErrorNamingIt) {
  // The inner handler checks the message and throws again, so that EXPECT_THROW can check the
  // type; it also fails the test when nothing is thrown.
  EXPECT_THROW(
      {
        try {
          ReadCpuTimes();
        } catch (const std::runtime_error& error) {
          EXPECT_EQ(std::string(error.what()), "cannot read " + (Root_ / "proc/stat").string() +
                                                   ": No such file or directory");
          throw;
        }
      },
      std::runtime_error);
}

TEST_F(StagedProc, MemoryFromMeminfoOrElseSysinfo) {
  Write("proc/meminfo", "MemTotal: 1000 kB\nMemAvailable: 630 kB\n");
  // 1000 - 630 = 370 of 1000, or 37.
  EXPECT_EQ(ReadMemPercent(), 37);
  // Without MemAvailable, and without the file, the figure still comes from the kernel.
  Write("proc/meminfo", "MemTotal: 1000 kB\nMemFree: 999 kB\n");
  // Taking MemFree for the missing figure would give 1 of 1000, which rounds to 0. A value other
  // than 0 therefore tells the sysinfo() answer from the staged one.
  std::optional<int> fromSysinfo = ReadMemPercent();
  ASSERT_TRUE(fromSysinfo);
  EXPECT_NE(*fromSysinfo, 0);  // this machine has something in use, unlike the staged file
  std::filesystem::remove(Root_ / "proc/meminfo");
  ASSERT_TRUE(ReadMemPercent());
  // This is a fresh reading that may differ from the one before, so only its upper bound is
  // checked.
  EXPECT_LE(*ReadMemPercent(), 100);
}

}  // namespace
