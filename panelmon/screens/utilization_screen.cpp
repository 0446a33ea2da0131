#include <optional>

#include "daemon.h"
#include "menu/menu.h"
#include "panel/lcd_display.h"
#include "screens/screens.h"
#include "stats/sysstats.h"

namespace {

constexpr uint32_t kPollMs = 100;
constexpr int kFirstRefreshPolls = 10;
constexpr int kRefreshPolls = 20;

}  // namespace

void Utilization() {
  OpenScreen("Please wait...");
  TLCDDisplay& lcd = Panel();

  // Every run starts its own baseline, so no figure spans two visits of the screen.
  std::optional<TCpuTimes> prev = ReadCpuTimes();
  bool waiting = true;
  int polls = kFirstRefreshPolls;
  for (;;) {
    if (polls == 0) {
      if (waiting) {
        lcd.Clear();
        waiting = false;
      }
      std::optional<TCpuTimes> cur = ReadCpuTimes();
      std::optional<int> cpu;
      if (prev && cur) cpu = CpuPercent(*prev, *cur);
      prev = cur;
      std::optional<int> ram = ReadMemPercent();
      polls = kRefreshPolls;
      lcd.RestoreIfDue();
      lcd.SetCursor(kRow1Address);
      lcd.WriteTextUntil(CpuRow(cpu), {btnEscape});
      lcd.SetCursor(kRow2Address);
      lcd.WriteTextUntil(RamRow(ram), {btnEscape});
    }
    Delay(kPollMs);
    if (lcd.ReadButton() == btnEscape) return;
    --polls;
  }
}
