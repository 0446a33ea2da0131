#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "stats/ifstats.h"

/// One interface's rates over one sampling interval.
struct TIfSample {
  std::string Name;
  TIfRates Bytes;
  TIfRates Packets;
};

/// The figures of one sampling interval. Seq counts the samples since the server started, so a
/// page that knows the last one it has asks only for the newer ones.
struct TSample {
  int64_t Seq = 0;
  int64_t UnixMillis = 0;
  std::optional<int> Cpu;
  std::optional<int> Memory;
  std::vector<TIfSample> Interfaces;
};

/// The last kCapacity samples, oldest first: ten minutes at one a second.
class THistory {
 public:
  static constexpr size_t kCapacity = 600;

  void Add(TSample sample);
  void Clear() { Samples_.clear(); }
  const std::deque<TSample>& Samples() const { return Samples_; }
  /// The samples whose Seq is greater than since, oldest first.
  std::vector<const TSample*> After(int64_t since) const;

 private:
  std::deque<TSample> Samples_;
};
