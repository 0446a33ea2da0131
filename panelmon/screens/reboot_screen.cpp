#include <unistd.h>

#include <csignal>
#include <string>

#include "daemon.h"
#include "menu/menu.h"
#include "panel/lcd_display.h"
#include "paths.h"
#include "screens/screens.h"

namespace {

// The pace of every other wait of the panel: a press is held far longer than this, and a faster
// poll would only cost the packet forwarding processor time while the question stands.
constexpr uint32_t kAnswerPollMs = 100;

TLCDButton WaitForAnswer(TLCDDisplay& lcd) {
  for (;;) {
    TLCDButton code = lcd.ReadButton();
    if (code == btnEnter || code == btnEscape) return code;
    lcd.RestoreIfDue();
    Delay(kAnswerPollMs);
  }
}

}  // namespace

void RebootFirewall() {
  OpenScreen("Reboot Firewall?", "ESC=N  Enter=Y");
  TLCDDisplay& lcd = Panel();
  TLCDButton answer = WaitForAnswer(lcd);
  lcd.WaitRelease();
  lcd.Clear();
  if (answer == btnEscape) return;

  lcd.DisplayOn(false, false);
  lcd.WriteWholeText("Rebooting...");
  std::string reboot = PanelPath("/sbin/reboot");
  char* const argv[] = {reboot.data(), nullptr};
  // An ignored signal stays ignored across exec; the reboot gets the default the daemon changed.
  signal(SIGPIPE, SIG_DFL);
  execv(reboot.c_str(), argv);
  signal(SIGPIPE, SIG_IGN);
  // Still here: the reboot never started, so the panel must not claim it did. The daemon stays
  // in charge of the panel and the operator can try again.
  lcd.SetCursor(kRow2Address);
  lcd.WriteWholeText("Reboot failed");
  WaitForKey(lcd, {btnEscape});
  lcd.Clear();
}
