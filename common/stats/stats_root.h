#pragma once

#include <string_view>

/// The root under which the kernel's figures are read (/proc/stat, /proc/meminfo, /proc/net/dev):
/// the one a program chose with SetStatsRoot, else PANELMON_ROOT, or empty when neither is set;
/// allocates nothing.
std::string_view StatsRoot();

/// Makes root the root of every later read, for a program whose own seam names the root (the
/// status page's STATUSD_ROOT). Called once at start, before any figure is read.
void SetStatsRoot(std::string_view root);
