#pragma once

#include <string>

/// "2.00." followed by the first line of /etc/quarra/image_version (under PANELMON_ROOT), used as
/// it is; "*Error*" when the file cannot be opened, read or closed.
std::string ReadFirmwareVersion();
