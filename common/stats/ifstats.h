#pragma once

#include <cstdint>
#include <string>
#include <string_view>

/// One reading of an interface's cumulative counters, stamped with the wall clock.
struct TIfCounters {
  int64_t RxBytes = 0, TxBytes = 0, RxPackets = 0, TxPackets = 0;
  int32_t Seconds = 0, Millis = 0;
};

/// Receive and transmit rates in units per second.
struct TIfRates {
  double Rx = 0;
  double Tx = 0;
};

/// Finds name's line in the text of /proc/net/dev and stores its byte and packet counters (the
/// stamp is left alone); false when no line carries that name. A later line of the same name wins.
bool ParseIfCounters(std::string_view procNetDev, std::string_view name, TIfCounters& counters);

/// Reads /proc/net/dev (under PANELMON_ROOT) and, when name's line is there, fills counters in and
/// stamps them with the wall clock; otherwise leaves counters untouched and returns false. Throws
/// std::runtime_error when the file cannot be read.
bool ReadIfCounters(std::string_view name, TIfCounters& counters);

/// Rates between two readings. An interval that is not positive gives 0, and so does a counter that
/// went backwards (wrap or reset) for its own direction; so does a last record that was never
/// stamped (the interface was missing when it was to be read).
TIfRates IntervalRates(const TIfCounters& last, const TIfCounters& now, bool packets);

/// Right-aligned rate of at least five characters: "    0", " 1024", "   1k", "1024k", "   1M".
std::string FormatRate(double value);

/// The rate row: "r:" + receive rate + " t:" + transmit rate.
std::string FormatRateLine(const TIfRates& rates);

/// Takes a new reading of name, returns the rate row since last and makes the new reading the last
/// one. When name's line has gone, the rates are 0 and last is kept.
std::string FormatRates(std::string_view name, bool packets, TIfCounters& last);
