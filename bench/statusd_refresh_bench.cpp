// One refresh of the status page's figures next to one refresh of the panel's data-rate screen,
// over the same staged root of an appliance with four cards. The panel's refresh reads
// /proc/net/dev, finds its one card and formats the rate row. The page's refresh is the
// sampler's second (one read of /proc/net/dev for every card, the cpu line of /proc/stat, the
// memory share, each card's address) plus the JSON of that one new sample that the page's poll
// gets; the figures are at most twice the panel's when the page is within its target.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "figures.h"
#include "history.h"
#include "stats/ifstats.h"
#include "status_json.h"
#include "util/temp_dir.h"

namespace {

// A staged root with the kernel's three files of a four-card appliance.
class TApplianceRoot {
 public:
  TApplianceRoot() {
    std::filesystem::create_directories(Root_.Path() / "proc/net");
    std::ofstream(Root_.Path() / "proc/net/dev")
        << "Inter-|   Receive                                                |  Transmit\n"
           " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets "
           "errs drop fifo colls carrier compressed\n"
           "    lo:  123456    1234    0    0    0     0          0         0   123456    1234    "
           "0    0    0     0       0          0\n"
           "  eth0: 98765432  123456    0    0    0     0          0       100 12345678   65432    "
           "0    0    0     0       0          0\n"
           "  eth1: 12345678   23456    0    0    0     0          0        10 98765432  123456    "
           "0    0    0     0       0          0\n"
           "  eth2:        0       0    0    0    0     0          0         0        0       0    "
           "0    0    0     0       0          0\n"
           "  eth3:     5000      50    0    0    0     0          0         0     6000      60    "
           "0    0    0     0       0          0\n";
    std::ofstream(Root_.Path() / "proc/stat")
        << "cpu  10132153 290696 3084719 46828483 16683 0 25195 0 0 0\n"
           "cpu0 10132153 290696 3084719 46828483 16683 0 25195 0 0 0\n"
           "intr 1462898 0 0 0\nctxt 1990473\nbtime 1062191376\nprocesses 2915\n";
    std::ofstream(Root_.Path() / "proc/meminfo")
        << "MemTotal:         255616 kB\nMemFree:           10444 kB\nMemAvailable:     120444 kB\n"
           "Buffers:           11204 kB\nCached:           100788 kB\n";
  }

 private:
  TStagedRoot Root_{"statusd_refresh_bench"};
};

const TApplianceRoot& Staged() {
  static const TApplianceRoot root;
  return root;
}

void BM_PanelDataRateRefresh(benchmark::State& state) {
  Staged();
  TIfCounters last;
  ReadIfCounters("eth0", last);
  last.Seconds -= 1;
  for (auto _ : state) benchmark::DoNotOptimize(FormatRates("eth0", false, last));
}
BENCHMARK(BM_PanelDataRateRefresh);

void BM_StatusSample(benchmark::State& state) {
  Staged();
  TFigureReader reader;
  reader.Restart();
  int64_t seq = 0;
  for (auto _ : state) benchmark::DoNotOptimize(reader.Take(++seq));
}
BENCHMARK(BM_StatusSample);

void BM_StatusJsonOfOneSample(benchmark::State& state) {
  Staged();
  TFigureReader reader;
  reader.Restart();
  THistory history;
  for (int64_t seq = 1; seq <= static_cast<int64_t>(THistory::kCapacity); ++seq)
    history.Add(reader.Take(seq));
  const int64_t since = static_cast<int64_t>(THistory::kCapacity) - 1;
  for (auto _ : state)
    benchmark::DoNotOptimize(
        StatusJson(12345, true, since + 1, reader.Addresses(), history.After(since)));
}
BENCHMARK(BM_StatusJsonOfOneSample);

// The whole second of the page: the sample, kept in a full history, and its JSON.
void BM_StatusRefresh(benchmark::State& state) {
  Staged();
  TFigureReader reader;
  reader.Restart();
  THistory history;
  int64_t seq = 0;
  for (; seq < static_cast<int64_t>(THistory::kCapacity); ++seq) history.Add(reader.Take(seq + 1));
  for (auto _ : state) {
    history.Add(reader.Take(++seq));
    benchmark::DoNotOptimize(
        StatusJson(12345, true, seq, reader.Addresses(), history.After(seq - 1)));
  }
}
BENCHMARK(BM_StatusRefresh);

// The first load of the page: the whole ten minutes at once.
void BM_StatusJsonOfTenMinutes(benchmark::State& state) {
  Staged();
  TFigureReader reader;
  reader.Restart();
  THistory history;
  for (int64_t seq = 1; seq <= static_cast<int64_t>(THistory::kCapacity); ++seq)
    history.Add(reader.Take(seq));
  size_t bytes = 0;
  for (auto _ : state) {
    std::string json = StatusJson(12345, true, 600, reader.Addresses(), history.After(-1));
    bytes = json.size();
    benchmark::DoNotOptimize(json);
  }
  state.counters["json_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_StatusJsonOfTenMinutes);

}  // namespace

BENCHMARK_MAIN();
