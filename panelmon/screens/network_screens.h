#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "menu/screen.h"
#include "panel/lcd_display.h"
#include "stats/ifstats.h"

/// The three views of the per-device network screen.
enum TNetView { nvAddress, nvDataRates, nvPacketRates };

/// Where the network screen takes its figures; the kernel's by default, a script's in tests.
struct TNetFigures {
  /// The interfaces to show, in order; throws when they cannot be listed.
  std::vector<std::string> (*Devices)();
  /// A reading of the interface's counters, stamped; false when it has no line.
  bool (*Read)(std::string_view name, TIfCounters& counters);
  /// The interface's IPv4 address in dotted decimal.
  std::string (*Address)(std::string_view name);
};

/// /proc/net/dev (under PANELMON_ROOT) and the kernel's interface addresses.
TNetFigures KernelNetFigures();

/// One interface at a time in the given view; Up and Down step through them at every tick they
/// are seen held, Escape leaves at once. The value row is refreshed every nine ticks.
std::unique_ptr<TScreen> DeviceScreen(TLCDDisplay& display, TNetView view,
                                      TNetFigures figures = KernelNetFigures());
