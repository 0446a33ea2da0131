#include "stats/stats_root.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace {

// The chosen root wins over PANELMON_ROOT for the rest of the process, so this is the last word
// of the test binary on the matter: it runs in a child of its own.
TEST(StatsRootDeathTest, AChosenRootWinsOverTheEnvironment) {
  EXPECT_EXIT(
      {
        setenv("PANELMON_ROOT", "/from/the/environment", 1);
        if (StatsRoot() != "/from/the/environment") _exit(1);
        SetStatsRoot("/chosen");
        if (StatsRoot() != "/chosen") _exit(2);
        SetStatsRoot("");
        if (!StatsRoot().empty()) _exit(3);
        _exit(0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
