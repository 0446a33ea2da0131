#include "menu.h"
#include "screens/screen_opening.h"
#include "screens/screens.h"
#include "screens/support_text.h"

void SupportInfo() {
  OpenScreen(SupportRow1.Text(), SupportRow2.Text());
  ScrollUntilEscape();
}
