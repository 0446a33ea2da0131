#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

#include "console.h"
#include "paths.h"

/// The outside world of one interview: the clocks and the files. Tests and the alternate root
/// replace the clock setter so that the host's clocks are never touched.
struct TInterviewEnv {
  TPaths Paths;
  std::function<std::tm()> LocalNow;  ///< the current local date and time
  /// Sets the system clock and then the hardware clock (UTC) to seconds. Returns why the hardware
  /// clock refused the time, empty when it took it or the machine has none; a refused system
  /// clock is silent (the question shows the clock again, unchanged) and leaves the other alone.
  std::function<std::string(int64_t seconds)> SetClock;
};

/// The whole interview: switches (firstArg may be empty), the existing-file notice, every question,
/// then WriteConfiguration. Throws TConsoleClosed when input ends and TFatalExit on a write
/// failure.
void RunSetupInterview(Console& console, const std::string& firstArg, const TInterviewEnv& env);
