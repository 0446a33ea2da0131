/*
 * Turns counter readings into the figures of one sampling interval. Take stamps the sample, reads
 * the network counters, cpu times and memory share, and compares the first two with the readings
 * that the call before left in Last_ and LastCpu_. The first Take on a new reader therefore has
 * rates of 0 and no cpu figure, unless Restart has set a baseline.
 */
#include "figures.h"

#include <sys/socket.h>
#include <time.h>

#include <chrono>
#include <stdexcept>

#include "stats/net_devices.h"

std::vector<TIfSample> InterfaceSamples(std::string_view procNetDev, int32_t seconds,
                                        int32_t millis, std::map<std::string, TIfCounters>& last) {
  std::vector<TIfSample> samples;
  std::map<std::string, TIfCounters> now;
  for (std::string& name : SelectNetDevices(procNetDev)) {
    TIfCounters reading;
    if (!ParseIfCounters(procNetDev, name, reading)) continue;
    reading.Seconds = seconds;
    reading.Millis = millis;
    TIfCounters before;
    if (auto found = last.find(name); found != last.end()) before = found->second;
    samples.push_back(
        {name, IntervalRates(before, reading, false), IntervalRates(before, reading, true)});
    // The sample above already holds its own copy of name, so the string can be moved into the key
    // only here.
    now[std::move(name)] = reading;
  }
  last = std::move(now);
  return samples;
}

TFigureReader::TFigureReader() : AddressSocket_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}

void TFigureReader::Restart() {
  Last_.clear();
  LastCpu_.reset();
  // The sample is dropped; the call is made for the readings it leaves behind.
  Take(0);
}

TSample TFigureReader::Take(int64_t seq) {
  TSample sample;
  sample.Seq = seq;
  timespec wall{};
  clock_gettime(CLOCK_REALTIME, &wall);
  sample.UnixMillis = static_cast<int64_t>(wall.tv_sec) * 1000 + wall.tv_nsec / 1000000;
  // A file that cannot be read leaves its figures out of this sample; the next one tries again.
  try {
    sample.Interfaces = InterfaceSamples(NetDev_.Read(), static_cast<int32_t>(wall.tv_sec),
                                         static_cast<int32_t>(wall.tv_nsec / 1000000), Last_);
  } catch (const std::runtime_error&) {
    // The next readable sample then starts again at rates of 0, rather than covering two
    // intervals.
    Last_.clear();
  }
  try {
    std::optional<TCpuTimes> cpu = ReadCpuTimes();
    if (cpu && LastCpu_) sample.Cpu = CpuPercent(*LastCpu_, *cpu);
    // An empty reading is stored too, so the sample after it also goes without a cpu figure.
    LastCpu_ = cpu;
  } catch (const std::runtime_error&) {
    LastCpu_.reset();
  }
  sample.Memory = ReadMemPercent();
  Addresses_.clear();
  for (const TIfSample& i : sample.Interfaces)
    Addresses_.emplace_back(i.Name, GetIfAddress(AddressSocket_.Get(), i.Name));
  return sample;
}
