#include "menu/menu.h"
#include "screens/screens.h"
#include "screens/support_text.h"

void SupportInfo() {
  OpenScreen(SupportRow1.Text(), SupportRow2.Text());
  ScrollUntilEscape();
}
