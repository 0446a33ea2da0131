#pragma once

#include <csignal>
#include <memory>

#include "panel/lcd_display.h"
#include "panel/port_io.h"

/// The daemon's one display, set in the background process once the panel is open.
extern TLCDDisplay* LCD;

/// Set by the termination handler; the main loop runs while it is false.
extern volatile sig_atomic_t Terminated;

/// The one display for the menus and screens; throws std::runtime_error while it is not open (a
/// menu drawn then would write through a null driver).
TLCDDisplay& Panel();

/// Makes the port the background process drives the panel through; throws std::runtime_error
/// with the reason when it cannot.
using TPortChooser = std::unique_ptr<PortIo> (*)();

/// The port the environment names: the emulated panel in PANELMON_EMULATOR when that is set and
/// not empty, else the parallel port itself.
std::unique_ptr<PortIo> ChoosePortIo();

/// The whole daemon: the signal handlers, the fork, the pid file in the foreground process, the
/// panel and its main loop in the background one, on the port choosePort makes (in the background
/// process). Returns the exit status of the process it returns in; throws std::runtime_error when
/// it cannot even start.
int RunDaemon(TPortChooser choosePort = ChoosePortIo);
