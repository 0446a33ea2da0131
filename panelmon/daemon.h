#pragma once

#include <csignal>
#include <memory>

#include "panel/port_io.h"

/// Set by the termination handler; the main loop runs while it is false.
extern volatile sig_atomic_t Terminated;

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
