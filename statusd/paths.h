#pragma once

#include <string>
#include <string_view>

/// fixedPath under STATUSD_ROOT when that is set and not empty, else fixedPath itself.
std::string StatusPath(std::string_view fixedPath);

/// STATUSD_ROOT, or empty when it is not set.
std::string_view StatusRoot();
