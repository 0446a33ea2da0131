#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// Whole-file replacement that a kill or a power cut leaves old or new, never torn: the
// configuration, the update account and the record are all written this way.

/// Raised when a file cannot be replaced; what() is the message for the operator.
class TWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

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
