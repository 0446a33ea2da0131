/*
 * Holds the process-wide display pointer and termination flag, initially null and zero.
 */
#include "daemon_state.h"

TLCDDisplay* LCD = nullptr;

volatile sig_atomic_t Terminated = 0;
