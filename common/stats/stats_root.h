#pragma once

#include <string_view>

/// PANELMON_ROOT, under which the kernel's figures are read (/proc/stat, /proc/meminfo,
/// /proc/net/dev), or empty when it is not set; allocates nothing.
std::string_view StatsRoot();
