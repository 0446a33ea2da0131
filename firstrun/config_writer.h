#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "answers.h"
#include "console.h"
#include "paths.h"

/// Raised when a file cannot be replaced; what() is the message for the operator.
class TWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Raised to end the program with a status after its message has been written.
class TFatalExit : public std::runtime_error {
 public:
  TFatalExit(const std::string& message, int status)
      : std::runtime_error(message), Status(status) {}
  int Status;
};

/// The configuration file's lines, from the answers, the administrator hash and the card answers.
/// With maskPppoePassword the PPPoE password is shown as eight asterisks (for the console display).
std::vector<std::string> BuildConfigLines(const SetupAnswers& answers, std::string_view adminHash,
                                          const DetectedNics& nics,
                                          const InterfaceAnswers& interfaceAnswers,
                                          AssignmentMode mode, bool maskPppoePassword = false);

/// The two lines of the update-account file.
std::vector<std::string> BuildUpdateAccountLines(const SetupAnswers& answers);

/// Replaces path with the lines, each ending in one line feed, atomically: a mode-0600 temporary in
/// the same folder, written whole, flushed, renamed over path, folder flushed. On any failure up to
/// the rename the old file is untouched, no temporary is left, and TWriteError is thrown; a failed
/// flush of the folder after the rename also throws, with the new file already in place.
void ReplaceFileAtomically(const std::string& path, const std::vector<std::string>& lines);

/// Hashes the administrator password in place, builds and writes (or with displayOnly shows) the
/// configuration, then writes the update-account file when a user name was given, and wipes the
/// update password from answers. Throws TFatalExit(status 1) after writing the operator's message
/// when the password cannot be hashed or a file cannot be written.
void WriteConfiguration(Console& console, SetupAnswers& answers, const DetectedNics& nics,
                        const InterfaceAnswers& interfaceAnswers, AssignmentMode mode,
                        bool displayOnly, const TPaths& paths);
