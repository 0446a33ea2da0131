#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "history.h"
#include "stats/ifstats.h"
#include "stats/proc_file.h"
#include "stats/sysstats.h"

/// The rates of every interface that the panel's network screens list (SelectNetDevices) in the
/// text of /proc/net/dev read at the given wall-clock stamp, each since its reading in last; last
/// then holds the new readings. An interface not in last yet gets rates of 0 (IntervalRates on a
/// record never stamped), and one that has gone from the text is dropped from last.
std::vector<TIfSample> InterfaceSamples(std::string_view procNetDev, int32_t seconds,
                                        int32_t millis, std::map<std::string, TIfCounters>& last);

/// The box's figures, read through the panel's own library: /proc/net/dev once per sample for all
/// interfaces, the cpu line of /proc/stat and the memory share as the utilization screen takes
/// them. Each sample covers the interval since the one before.
class TFigureReader {
 public:
  TFigureReader();
  /// Forgets the previous readings and takes new ones as the start of the next interval.
  void Restart();
  /// A sample of the interval since the last call (or Restart), and the interfaces' addresses.
  TSample Take(int64_t seq);
  /// The IPv4 address of each interface of the last sample, as the address screen shows it.
  const std::vector<std::pair<std::string, std::string>>& Addresses() const { return Addresses_; }

 private:
  TProcFile NetDev_{"/proc/net/dev"};
  std::map<std::string, TIfCounters> Last_;
  std::optional<TCpuTimes> LastCpu_;
  std::vector<std::pair<std::string, std::string>> Addresses_;
  // Kept for the address queries of every sample.
  TFileDescriptor AddressSocket_;
};
