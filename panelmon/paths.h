#pragma once

#include <string>
#include <string_view>

/// fixedPath under PANELMON_ROOT when that is set and not empty, else fixedPath itself.
std::string PanelPath(std::string_view fixedPath);

/// PANELMON_ROOT, or empty when it is not set; allocates nothing.
std::string_view PanelRoot();
