// One rate refresh of the network screen (read /proc/net/dev, find the interface, compute and
// format the rates) over a file of 10,000 interfaces, next to merely reading that file (through
// the daemon's kept descriptor and buffer, and opened afresh into a new buffer); and the same two
// readings of this machine's own /proc/stat.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "stats/ifstats.h"
#include "stats/proc_file.h"
#include "util/file_io.h"
#include "util/temp_dir.h"

namespace {

constexpr int kInterfaces = 10000;

// A staged root whose proc/net/dev lists kInterfaces interfaces in the kernel's layout.
class TManyInterfaces {
 public:
  TManyInterfaces() {
    std::filesystem::create_directories(Root_.Path() / "proc/net");
    std::ofstream file(NetDev());
    file << "Inter-|   Receive                                                |  Transmit\n"
            " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets "
            "errs drop fifo colls carrier compressed\n";
    char line[256];
    for (int i = 0; i < kInterfaces; ++i) {
      std::snprintf(line, sizeof line,
                    "%6s:%8d %7d    0    0    0     0          0         0 %8d %7d    0    0    0"
                    "     0       0          0\n",
                    ("eth" + std::to_string(i)).c_str(), 1000000 + i, 1000 + i, 2000000 + i,
                    2000 + i);
      file << line;
    }
    std::filesystem::create_symlink("/proc/stat", Root_.Path() / "proc/stat");
  }
  std::string NetDev() const { return (Root_.Path() / "proc/net/dev").string(); }

 private:
  TStagedRoot Root_{"panelmon_ifstats_bench"};
};

const TManyInterfaces& Staged() {
  static const TManyInterfaces root;
  return root;
}

void BM_ReadNetDevOnly(benchmark::State& state) {
  std::string path = Staged().NetDev();
  for (auto _ : state) benchmark::DoNotOptimize(ReadWholeFile(path));
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(std::filesystem::file_size(path)));
}
BENCHMARK(BM_ReadNetDevOnly);

void BM_ReadNetDevKept(benchmark::State& state) {
  Staged();
  TProcFile file("/proc/net/dev");
  for (auto _ : state) benchmark::DoNotOptimize(file.Read());
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(std::filesystem::file_size(Staged().NetDev())));
}
BENCHMARK(BM_ReadNetDevKept);

void BM_ReadProcStatFresh(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ReadWholeFile("/proc/stat"));
}
BENCHMARK(BM_ReadProcStatFresh);

void BM_ReadProcStatKept(benchmark::State& state) {
  Staged();
  TProcFile file("/proc/stat");
  for (auto _ : state) benchmark::DoNotOptimize(file.Read());
}
BENCHMARK(BM_ReadProcStatKept);

void BM_RateRefresh(benchmark::State& state) {
  Staged();
  TIfCounters last;
  ReadIfCounters("eth9990", last);
  last.Seconds -= 1;
  for (auto _ : state) benchmark::DoNotOptimize(FormatRates("eth9990", false, last));
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(std::filesystem::file_size(Staged().NetDev())));
}
BENCHMARK(BM_RateRefresh);

void BM_ParseOnly(benchmark::State& state) {
  std::string text = ReadWholeFile(Staged().NetDev());
  TIfCounters counters;
  for (auto _ : state) benchmark::DoNotOptimize(ParseIfCounters(text, "eth9990", counters));
}
BENCHMARK(BM_ParseOnly);

}  // namespace

BENCHMARK_MAIN();
