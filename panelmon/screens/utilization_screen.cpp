#include <memory>
#include <optional>

#include "menu/menu.h"
#include "screens/screens.h"
#include "stats/sysstats.h"

namespace {

// The first figures a second after "Please wait...", then every two seconds.
constexpr int kFirstRefreshTicks = 10;
constexpr int kRefreshTicks = 20;

// Leaves at the tick that sees Escape, with the button perhaps still down: the menu below waits
// that press out.
class TUtilizationScreen : public TScreen {
 public:
  using TScreen::TScreen;

  void Open() override {
    OpenScreen(Display(), "Please wait...");
    // Every run starts its own baseline, so no figure spans two visits of the screen.
    Prev_ = ReadCpuTimes();
  }

  TStep Tick(TLCDButton held) override {
    if (held == btnEscape) return TStep::Pop();
    if (--Ticks_ == 0) Refresh();
    return TStep::Stay();
  }

 private:
  void Refresh() {
    TLCDDisplay& lcd = Display();
    if (Waiting_) {
      lcd.Clear();
      Waiting_ = false;
    }
    std::optional<TCpuTimes> cur = ReadCpuTimes();
    std::optional<int> cpu;
    if (Prev_ && cur) cpu = CpuPercent(*Prev_, *cur);
    Prev_ = cur;
    std::optional<int> ram = ReadMemPercent();
    Ticks_ = kRefreshTicks;
    lcd.SetCursor(kRow1Address);
    lcd.WriteTextUntil(CpuRow(cpu), {btnEscape});
    lcd.SetCursor(kRow2Address);
    lcd.WriteTextUntil(RamRow(ram), {btnEscape});
  }

  std::optional<TCpuTimes> Prev_;
  bool Waiting_ = true;
  int Ticks_ = kFirstRefreshTicks;
};

}  // namespace

std::unique_ptr<TScreen> Utilization(TLCDDisplay& display) {
  return std::make_unique<TUtilizationScreen>(display);
}
