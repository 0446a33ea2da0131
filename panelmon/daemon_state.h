#pragma once

#include <csignal>

#include "lcd_display.h"

/// The daemon's one display, set in the background process once the panel is open.
extern TLCDDisplay* LCD;

/// Set by the termination handler; the main loop runs while it is false.
extern volatile sig_atomic_t Terminated;
