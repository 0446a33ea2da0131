// Card detection over a large chip table: the full detection (both files read, the chip table
// streamed once against the indexed PCI devices) against merely reading the same two files, and
// against the linear lookup that tries every table line for every device.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

#include "nic_detect.h"
#include "util/file_io.h"
#include "util/temp_dir.h"

namespace {

constexpr int TableLines = 30000;
constexpr int Devices = 64;

class TNullConsole : public Console {
 public:
  void Write(std::string_view) override {}
  std::string ReadLine() override { throw TConsoleClosed("no input in a benchmark"); }
  void SetEcho(bool) override {}
};

std::string Hex4(unsigned value) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%04x", value & 0xffffu);
  return buffer;
}

// A staged root with the chip table and the PCI list, removed when the process ends.
class TStagedRoot {
 public:
  TStagedRoot() {
    Root_.MakeFolders("usr/config");
    Root_.MakeFolders("proc/bus/pci");
    Paths = MakePaths(Root_.Path().string());

    // Vendor ids spread over the table; upper-case letters as the appliance's image has them.
    std::string table;
    for (int i = 0; i < TableLines; ++i) {
      std::string id = Hex4(0x1000 + i / 16) + ":" + Hex4(0x8000 + i);
      for (char& c : id) {
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
      }
      table += id + " driver" + std::to_string(i) + "\n";
    }
    // Devices known near the end of the table, where the linear lookup has the most to try, and
    // a few the table does not know at all.
    std::string pci;
    for (int d = 0; d < Devices; ++d) {
      const int line = d % 8 == 7 ? TableLines + d : TableLines - 1 - d * 37;
      pci += Hex4(static_cast<unsigned>(d * 8)) + "\t" + Hex4(0x1000 + line / 16) +
             Hex4(0x8000 + line) + "\t" + std::to_string(d % 16) +
             "\tfebf0000\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\n";
    }
    std::ofstream(Paths.NicListPath, std::ios::binary) << table;
    std::ofstream(Paths.PciDevicesPath, std::ios::binary) << pci;
  }
  TPaths Paths;

 private:
  TTempDir Root_{"nic_detect_bench"};
};

const TStagedRoot& Staged() {
  static const TStagedRoot root;
  return root;
}

void BM_PlainReadOfBothFiles(benchmark::State& state) {
  const TPaths& paths = Staged().Paths;
  for (auto _ : state) {
    std::string table = ReadWholeFile(paths.NicListPath);
    std::string pci = ReadWholeFile(paths.PciDevicesPath);
    benchmark::DoNotOptimize(table.data());
    benchmark::DoNotOptimize(pci.data());
  }
}
BENCHMARK(BM_PlainReadOfBothFiles)->Unit(benchmark::kMillisecond);

void BM_DetectNics(benchmark::State& state) {
  const TPaths& paths = Staged().Paths;
  TNullConsole console;
  size_t found = 0;
  for (auto _ : state) {
    DetectedNics nics;
    if (!DetectNics(console, paths, nics)) state.SkipWithError("detection failed");
    found = nics.size();
    benchmark::DoNotOptimize(nics.data());
  }
  state.counters["cards"] = static_cast<double>(found);
}
BENCHMARK(BM_DetectNics)->Unit(benchmark::kMillisecond);

// The parts of the detection on text already read.
void BM_SplitTable(benchmark::State& state) {
  const std::string text = ReadWholeFile(Staged().Paths.NicListPath);
  for (auto _ : state) {
    std::vector<std::string> lines = SplitLines(text);
    benchmark::DoNotOptimize(lines.data());
  }
}
BENCHMARK(BM_SplitTable)->Unit(benchmark::kMillisecond);

void BM_LookupDriversInText(benchmark::State& state) {
  const std::string table = ReadWholeFile(Staged().Paths.NicListPath);
  const std::vector<std::string> ids =
      ParsePciDeviceIds(ReadWholeFile(Staged().Paths.PciDevicesPath));
  for (auto _ : state) {
    std::vector<std::string> drivers = LookupNicDrivers(table, ids);
    benchmark::DoNotOptimize(drivers.data());
  }
}
BENCHMARK(BM_LookupDriversInText)->Unit(benchmark::kMillisecond);

// The same work with the table tried line by line for every device.
void BM_DetectNicsLinearLookup(benchmark::State& state) {
  const TPaths& paths = Staged().Paths;
  size_t found = 0;
  for (auto _ : state) {
    const std::vector<std::string> table = SplitLines(ReadWholeFile(paths.NicListPath));
    const std::vector<std::string> pci = SplitLines(ReadWholeFile(paths.PciDevicesPath));
    DetectedNics nics;
    for (const std::string& line : pci) {
      const std::string ids = line.substr(line.find('\t') + 1, 8);
      std::string driver = LookupNicDriver(table, ids.substr(0, 4) + ":" + ids.substr(4, 4));
      if (!driver.empty()) nics.push_back(std::move(driver));
    }
    found = nics.size();
    benchmark::DoNotOptimize(nics.data());
  }
  state.counters["cards"] = static_cast<double>(found);
}
BENCHMARK(BM_DetectNicsLinearLookup)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
