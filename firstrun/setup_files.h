#pragma once

#include <stdexcept>
#include <string>

#include "answers.h"
#include "console.h"
#include "paths.h"

// The end of an interview: the configuration written (or shown), the update account and the
// record of the answers.

/// Raised to end the program with a status after its message has been written.
class TFatalExit : public std::runtime_error {
 public:
  TFatalExit(const std::string& message, int status)
      : std::runtime_error(message), Status(status) {}
  int Status;
};

/// What WriteConfiguration writes besides the configuration.
struct TWriteOptions {
  bool DisplayOnly = false;           ///< show the configuration instead of writing it
  bool WriteAccountWhenShown = true;  ///< with DisplayOnly: the update account is still written
  bool WriteRecord = false;           ///< after the files, the answers as a replayable answers file
};

/// Hashes the administrator password in place (unless answers holds a hash already), builds and
/// writes (or shows) the configuration, then writes the update-account file when a user name was
/// given, then the record when asked, and wipes the update password from answers. Throws
/// TFatalExit(status 1) after writing the operator's message when the password cannot be hashed
/// or a file cannot be written.
void WriteConfiguration(Console& console, SetupAnswers& answers, const DetectedNics& nics,
                        const TWriteOptions& options, const TPaths& paths);

/// The same with only the display switch: no record.
inline void WriteConfiguration(Console& console, SetupAnswers& answers, const DetectedNics& nics,
                               bool displayOnly, const TPaths& paths) {
  WriteConfiguration(console, answers, nics, TWriteOptions{.DisplayOnly = displayOnly}, paths);
}
