#pragma once

#include <cstdint>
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

/// How ReplaceFileAtomically makes its temporary: a file of no name, named only once it is whole
/// on the disk, where the file system has them; or a named one from the start (as on the file
/// systems without).
enum TTemporaryKind : uint8_t { tkUnnamedFirst, tkNamedOnly };

/// The fixed name of path's temporary: ".NAME.tmp" in path's folder.
std::string TemporaryPathOf(const std::string& path);

/// Removes what a writer of path killed before its rename left: the temporary of the fixed name,
/// and those of the random names (".NAME.tmp" and digits) that an older writer used. Best effort:
/// what cannot be removed here is met again by the next write.
void RemoveLeftoverTemporaries(const std::string& path);

/// Replaces path with the lines, each ending in one line feed, atomically: leftover temporaries
/// removed, the content written whole and flushed into a mode-0600 temporary in the same folder,
/// renamed over path, the folder flushed. On any failure up to the rename the old file is
/// untouched, no temporary is left, and TWriteError is thrown; a failed flush of the folder after
/// the rename also throws, with the new file already in place.
void ReplaceFileAtomically(const std::string& path, const std::vector<std::string>& lines,
                           TTemporaryKind kind = tkUnnamedFirst);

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
                        const InterfaceAnswers& interfaceAnswers, AssignmentMode mode,
                        const TWriteOptions& options, const TPaths& paths);

/// The same with only the display switch: no record.
inline void WriteConfiguration(Console& console, SetupAnswers& answers, const DetectedNics& nics,
                               const InterfaceAnswers& interfaceAnswers, AssignmentMode mode,
                               bool displayOnly, const TPaths& paths) {
  WriteConfiguration(console, answers, nics, interfaceAnswers, mode,
                     TWriteOptions{.DisplayOnly = displayOnly}, paths);
}
