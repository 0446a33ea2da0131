#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

#include "answers.h"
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

/// The switches of the first argument: "-F", or "-D" (which forces too), in either case.
struct TSwitches {
  bool ForceSetup = false;
  bool DisplayOnly = false;
};
TSwitches ReadSwitches(const std::string& firstArg);

/// The card detection's outcome: Detected false when the chip table or the PCI list could not be
/// read (no card is asked then).
struct TCardDetection {
  bool Detected = false;
  DetectedNics Nics;
};

/// Detects the cards; a chip table that cannot be loaded gets its PCISCAN line on console.
TCardDetection DetectCards(Console& console, const TPaths& paths);

/// True when path names something.
bool FileExists(const std::string& path);

/// Removes what a killed writer left beside the configuration, the account file and the record.
void RemoveAllLeftoverTemporaries(const TPaths& paths);

/// How one interview runs after the switches and the existing-file notice.
struct TInterviewOptions {
  bool DisplayOnly = false;
  bool WriteAccountWhenShown = true;  ///< with DisplayOnly: still write the update account
  bool WriteRecord = true;            ///< write the record of the answers beside the files
  /// A dry run: every date and time is checked and the questions go on as after a set clock,
  /// but neither clock is touched.
  bool LeaveClocksAlone = false;
  const TGivenAnswers* Given = nullptr;   ///< answers taken from a file; the rest is asked
  const TCardDetection* Cards = nullptr;  ///< cards detected already; null: detected here
};

/// The questions from the banner on (each given answer taken instead of its question), then
/// WriteConfiguration. Throws TConsoleClosed when input ends and TFatalExit on a write failure.
void RunInterview(Console& console, const TInterviewOptions& options, const TInterviewEnv& env);

/// The whole interview: switches (firstArg may be empty), the existing-file notice, every question,
/// then WriteConfiguration. Throws TConsoleClosed when input ends and TFatalExit on a write
/// failure.
void RunSetupInterview(Console& console, const std::string& firstArg, const TInterviewEnv& env);
