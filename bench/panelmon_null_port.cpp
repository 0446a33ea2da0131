// panelmon on a port that does nothing: the daemon itself (RunDaemon of the daemon's library, its
// fork, pid file, main loop, menus and screens) drives a PortIo that only counts what passes
// through it and holds buttons down as a script says. What the daemon costs there is what it costs
// on the appliance, less the port instructions; beside the emulated panel it shows what the
// emulator adds.
//
// Environment, besides the daemon's own PANELMON_ROOT:
//   PANELMON_PRESSES="enter down enter"  buttons pressed in turn, each held 300 ms and released for
//                                         300 ms, from 500 ms after the daemon's first button read
//   PANELMON_COUNTS=FILE                  the counters below, kept current in FILE (mapped, so the
//                                         daemon makes no system call for them): eight
//                                         little-endian 64-bit words
//
// Counters, in order: port writes, port reads, status reads, bus cycles (enable falls), row-2
// address commands (0xA8: a status screen writes its value row after one), display shifts (0x18:
// one scrolling step), presses still to come, and the process id. bench/panelmon_screens_cpu.py
// reads them.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "daemon.h"
#include "panel/button_codes.h"
#include "panel/panel_bus.h"
#include "panel/panel_emulator.h"
#include "panel/port_io.h"
#include "util/file_io.h"

namespace {

constexpr uint16_t kDataPort = 0x378;
constexpr uint16_t kStatusPort = 0x379;
constexpr uint16_t kControlPort = 0x37A;
constexpr uint8_t kRow2Address = 0x80 | 40;
constexpr uint8_t kShiftLeft = 0x18;

constexpr int64_t kStartMicros = 500'000;
constexpr int64_t kHoldMicros = 300'000;
constexpr int64_t kGapMicros = 300'000;

enum TCounter {
  cnOuts,
  cnIns,
  cnStatusReads,
  cnBusCycles,
  cnRow2Writes,
  cnShifts,
  cnPressesLeft,
  cnPid,
  cnCount
};

uint8_t StatusOf(std::string_view word) {
  if (std::optional<uint8_t> status = StatusOfWord(word)) return *status;
  throw std::runtime_error("PANELMON_PRESSES: unknown button \"" + std::string(word) +
                           "\"; one of enter, escape, up, down");
}

std::vector<uint8_t> ParsePresses(const char* text) {
  std::vector<uint8_t> presses;
  std::string_view rest = text != nullptr ? text : "";
  while (!rest.empty()) {
    size_t start = rest.find_first_not_of(" ,");
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    size_t end = rest.find_first_of(" ,");
    presses.push_back(StatusOf(rest.substr(0, end)));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  }
  return presses;
}

class TNullPort : public PortIo {
 public:
  TNullPort(std::vector<uint8_t> presses, uint64_t* counters)
      : Presses_(std::move(presses)), Counters_(counters) {
    Counters_[cnPressesLeft] = Presses_.size();
    Counters_[cnPid] = static_cast<uint64_t>(getpid());
  }

  int RequestAccess(uint16_t, unsigned) override { return 0; }

  void Out(uint8_t value, uint16_t port) override {
    ++Counters_[cnOuts];
    if (port == kDataPort) {
      Bus_.WriteData(value);
    } else if (port == kControlPort) {
      TPanelBus::TLatched latched;
      if (!Bus_.WriteControl(value, latched)) return;
      ++Counters_[cnBusCycles];
      if (!latched.IsData && latched.Value == kRow2Address) ++Counters_[cnRow2Writes];
      if (!latched.IsData && latched.Value == kShiftLeft) ++Counters_[cnShifts];
    }
  }

  uint8_t In(uint16_t port) override {
    ++Counters_[cnIns];
    if (port != kStatusPort) return kIdleStatus;
    ++Counters_[cnStatusReads];
    return ScriptedStatus();
  }

 private:
  // The script's clock starts at the first read, once the daemon shows its splash screen.
  uint8_t ScriptedStatus() {
    if (Next_ >= Presses_.size()) return kIdleStatus;
    int64_t now = MonotonicMicros();
    if (Start_ < 0) Start_ = now + kStartMicros;
    int64_t into = now - Start_;
    if (into < 0) return kIdleStatus;
    size_t step = static_cast<size_t>(into / (kHoldMicros + kGapMicros));
    if (step > Next_) {
      Next_ = step;
      Counters_[cnPressesLeft] = Next_ < Presses_.size() ? Presses_.size() - Next_ : 0;
      if (Next_ >= Presses_.size()) return kIdleStatus;
    }
    return into % (kHoldMicros + kGapMicros) < kHoldMicros ? Presses_[Next_] : kIdleStatus;
  }

  std::vector<uint8_t> Presses_;
  uint64_t* Counters_;
  TPanelBus Bus_;
  int64_t Start_ = -1;
  size_t Next_ = 0;
};

// Nowhere to go when no file is named: the counters then live in this process's memory only.
uint64_t* MapCounters(const char* path) {
  constexpr size_t kSize = cnCount * sizeof(uint64_t);
  if (path == nullptr || *path == '\0') return new uint64_t[cnCount]{};
  TFileDescriptor file(open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!file.IsOpen() || ftruncate(file.Get(), kSize) != 0) {
    throw std::runtime_error(std::string("cannot create ") + path + ": " + std::strerror(errno));
  }
  void* mapped = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED, file.Get(), 0);
  if (mapped == MAP_FAILED) {
    throw std::runtime_error(std::string("cannot map ") + path + ": " + std::strerror(errno));
  }
  return static_cast<uint64_t*>(mapped);
}

std::unique_ptr<PortIo> ChooseNullPort() {
  return std::make_unique<TNullPort>(ParsePresses(std::getenv("PANELMON_PRESSES")),
                                     MapCounters(std::getenv("PANELMON_COUNTS")));
}

}  // namespace

int main() {
  try {
    return RunDaemon(ChooseNullPort);
  } catch (const std::exception& e) {
    std::cerr << "panelmon_null_port: " << e.what() << std::endl;
    return 1;
  }
}
