/*
 * Reaches the panel through the global LCD pointer, checked at each call, so OpenScreen throws
 * before writing anything when no panel is open.
 */
#include "screens/screen_opening.h"

#include <stdexcept>

#include "daemon_state.h"

TLCDDisplay& ScreenPanel() {
  if (LCD == nullptr) throw std::runtime_error("the front panel is not open");
  return *LCD;
}

void OpenScreen(std::string_view row1, std::string_view row2) {
  TLCDDisplay& lcd = ScreenPanel();
  lcd.Clear();
  lcd.DisplayOn(false, false);
  lcd.SetCursor(0);
  lcd.WriteText(row1, false, kWholeText);
  lcd.SetCursor(40);
  lcd.WriteText(row2, false, kWholeText);
}
