#pragma once

#include <memory>

#include "menu/screen.h"
#include "panel/lcd_display.h"

// The screens reached from the main menu. Each is a TMenuAction: it makes the screen on the
// display it is given; the screen draws when it opens and then answers presses and ticks.

std::unique_ptr<TScreen> VersionMenu(TLCDDisplay& display);
std::unique_ptr<TScreen> NetworkInfo(TLCDDisplay& display);
std::unique_ptr<TScreen> Utilization(TLCDDisplay& display);
std::unique_ptr<TScreen> SupportInfo(TLCDDisplay& display);
std::unique_ptr<TScreen> RebootFirewall(TLCDDisplay& display);

/// The main menu of the screens above, opening with "Version Menu" selected.
std::unique_ptr<TScreen> MainMenu(TLCDDisplay& display);

/// The splash screen: the model and "System Ready", written over whatever shows (no clear);
/// any button, once released, opens the main menu, and the splash is written again when the
/// main menu is left.
std::unique_ptr<TScreen> Splash(TLCDDisplay& display);
