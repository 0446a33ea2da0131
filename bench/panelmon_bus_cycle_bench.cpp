// One bus cycle of the panel driver, and one full two-row menu draw, under several timer slacks.
// The cycle's one sleep is the 80 us enable pulse; the kernel may stretch a sleep by the thread's
// timer slack (50 us by default), which is what panelmon's own PR_SET_TIMERSLACK avoids.
// Arguments: the slack in nanoseconds (0: the default the process started with).

#include <benchmark/benchmark.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "panel/lcd_display.h"
#include "panel/panel_emulator.h"
#include "util/temp_dir.h"

namespace {

class TNullPorts : public PortIo {
 public:
  int RequestAccess(uint16_t, unsigned) override { return 0; }
  void Out(uint8_t value, uint16_t) override { benchmark::DoNotOptimize(value); }
  uint8_t In(uint16_t) override { return 0xFF; }
};

// Sets the slack for the benchmark's run and restores the previous one afterwards.
class TSlack {
 public:
  explicit TSlack(benchmark::State& state) : Previous_(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0)) {
    unsigned long slack = static_cast<unsigned long>(state.range(0));
    if (slack != 0) prctl(PR_SET_TIMERSLACK, slack, 0, 0, 0);
    state.counters["slack_ns"] = static_cast<double>(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0));
  }
  ~TSlack() { prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(Previous_), 0, 0, 0); }
  TSlack(const TSlack&) = delete;
  TSlack& operator=(const TSlack&) = delete;

 private:
  long Previous_;
};

void DrawMenu(TLCDDisplay& lcd) {
  lcd.SetCursor(kRow1Address);
  lcd.WriteWholeText("Version Menu    ");
  lcd.SetCursor(kRow2Address);
  lcd.WriteWholeText("Network Info    ");
  lcd.SetCursor(kRow1Address);
  lcd.DisplayOn(true, true);
}

void BM_SendByte(benchmark::State& state) {
  TSlack slack(state);
  TNullPorts ports;
  TLCDDisplay lcd(ports);
  for (auto _ : state) lcd.SendCharacter('x');
}

// The pauses of one draw: 36 enable pulses of 80 us, five 1 ms pauses and the 10 ms after
// DisplayOn, 17.88 ms in all; the rest is the kernel's and the port's.
void BM_DrawMenu(benchmark::State& state) {
  TSlack slack(state);
  TNullPorts ports;
  TLCDDisplay lcd(ports);
  for (auto _ : state) DrawMenu(lcd);
}

// The same draw on the emulator, whose every latched byte rewrites DIR/lcd.
void BM_DrawMenuOnEmulator(benchmark::State& state) {
  TSlack slack(state);
  TTempDir dir("panelmon_bus_bench");
  EmulatedPanel panel(dir.Path().string());
  TLCDDisplay lcd(panel);
  lcd.OpenPort();
  lcd.Initialize();
  for (auto _ : state) DrawMenu(lcd);
}

// One restore of a waiting menu, as the daemon makes one every 30 s: 42 bytes, each pulse slept
// through as every other byte's, and two pauses (5 ms after the first function set, 2 ms after
// return home).
// The processor time is the figure an idle panel pays; on the emulator its every latched byte that
// moves the address rewrites DIR/lcd.
void BM_Restore(benchmark::State& state) {
  TNullPorts ports;
  TLCDDisplay lcd(ports);
  DrawMenu(lcd);
  for (auto _ : state) lcd.Restore();
}

void BM_RestoreOnEmulator(benchmark::State& state) {
  TTempDir dir("panelmon_bus_bench");
  EmulatedPanel panel(dir.Path().string());
  TLCDDisplay lcd(panel);
  lcd.OpenPort();
  lcd.Initialize();
  DrawMenu(lcd);
  for (auto _ : state) lcd.Restore();
}

constexpr int64_t kSlacks[] = {0, 10'000, 1'000, 100, 1};

void Slacks(benchmark::internal::Benchmark* b) {
  for (int64_t slack : kSlacks) b->Arg(slack);
  b->ArgName("slack_ns")->UseRealTime()->Repetitions(3)->ReportAggregatesOnly(true);
}

BENCHMARK(BM_SendByte)->Apply(Slacks)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(BM_DrawMenu)->Apply(Slacks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawMenuOnEmulator)->Apply(Slacks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Restore)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_RestoreOnEmulator)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
