#pragma once

#include <string>
#include <string_view>

// The client's fixed paths, and the programs it runs, under UPDATER_ROOT when that is set and
// not empty (the tests stage a root with a recording rauc), else as they are.

inline constexpr std::string_view kAccountPath = "/mnt/quarra/reginfo";
inline constexpr std::string_view kStatePath = "/mnt/quarra/update-state";
inline constexpr std::string_view kImageVersionPath = "/etc/quarra/image_version";
inline constexpr std::string_view kBootIdPath = "/proc/sys/kernel/random/boot_id";
inline constexpr std::string_view kLockPath = "/run/quarra-update.lock";
inline constexpr std::string_view kRaucProgram = "/usr/bin/rauc";

/// fixedPath under UPDATER_ROOT when that is set and not empty, else fixedPath itself.
std::string UpdaterPath(std::string_view fixedPath);
