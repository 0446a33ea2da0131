#pragma once

#include <optional>
#include <string>
#include <vector>

/// firstrun's arguments: "-A FILE" (or "-a") and "--no-ask" anywhere; of the others only the first
/// is looked at, for "-F" or "-D" (ReadSwitches), and the rest is ignored.
struct TCommandLine {
  std::string FirstArg;                    ///< the first argument that is neither of the two
  std::optional<std::string> AnswersFile;  ///< -A's file
  bool NoAsk = false;  ///< --no-ask: an incomplete answers file never leads to questions
  std::string Error;   ///< not empty: the arguments cannot be used (the message says why)
};

TCommandLine ParseCommandLine(const std::vector<std::string>& args);
