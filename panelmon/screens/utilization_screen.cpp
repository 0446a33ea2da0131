#include <optional>

#include "lcd_display.h"
#include "screens/screen_opening.h"
#include "screens/screens.h"
#include "sysstats.h"

namespace {

constexpr uint32_t kPollMs = 100;
constexpr int kFirstRefreshPolls = 10;
constexpr int kRefreshPolls = 20;

}  // namespace

void Utilization() {
  TLCDDisplay& lcd = ScreenPanel();
  lcd.Clear();
  lcd.DisplayOn(false, false);
  lcd.SetCursor(0);
  lcd.WriteText("Please wait...", false, kWholeText);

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
      lcd.SetCursor(0);
      lcd.WriteText(CpuRow(cpu), true, {btnEscape});
      lcd.SetCursor(40);
      lcd.WriteText(RamRow(ram), true, {btnEscape});
    }
    Delay(kPollMs);
    if (lcd.ReadButton() == btnEscape) return;
    --polls;
  }
}
