/*
 * Hands the two prepared support rows to a scrolling screen on the display.
 */
#include <memory>

#include "menu/menu.h"
#include "screens/screens.h"
#include "screens/support_text.h"

std::unique_ptr<TScreen> SupportInfo(TLCDDisplay& display) {
  return std::make_unique<TScrollingScreen>(display, SupportRow1.Text(), SupportRow2.Text());
}
