#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

#include "console.h"
#include "paths.h"

/// The outside world of one interview: the clock and the files. Tests and the alternate root
/// replace the clock setter so that the host's clock is never touched.
struct TInterviewEnv {
  TPaths Paths;
  std::function<std::tm()> LocalNow;              ///< the current local date and time
  std::function<void(int64_t seconds)> SetClock;  ///< sets the system clock; failures are silent
};

/// The whole interview: switches (firstArg may be empty), the existing-file notice, every question,
/// then WriteConfiguration. Throws TConsoleClosed when input ends and TFatalExit on a write
/// failure.
void RunSetupInterview(Console& console, const std::string& firstArg, const TInterviewEnv& env);
