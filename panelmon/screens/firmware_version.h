#pragma once

#include <string>

/// "2.00." followed by the first line of /etc/quarra/image_version (under PANELMON_ROOT), without
/// one trailing carriage return and cut to the 35 cells that row 2 has left; "*Error*" when the
/// file cannot be opened, read or closed.
std::string ReadFirmwareVersion();
