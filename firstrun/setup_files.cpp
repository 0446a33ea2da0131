/*
 * Turns the collected answers into files in a fixed order: hash the administrator password, write
 * or show the configuration, then write the update account and the record. Each later step reads
 * what the hashing left in answers. A failed write ends the sequence with TFatalExit, so files
 * already replaced stay and later ones are not attempted.
 */
#include "setup_files.h"

#include "answers_file.h"
#include "config_writer.h"
#include "password_hash.h"
#include "util/atomic_file.h"
#include "util/wipe.h"

namespace {

[[noreturn]] void WriteFailed(Console& console, const std::string& path, const TWriteError& error) {
  console.Write("\n");
  WriteLine(console, "FIRSTRUN: Unable to open " + path + " for write access.");
  throw TFatalExit(path + ": " + error.what(), 1);
}

void ShowLines(Console& console, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) WriteLine(console, line);
  console.Write("\n");
}

}  // namespace

void WriteConfiguration(Console& console, SetupAnswers& answers, const DetectedNics& nics,
                        const TWriteOptions& options, const TPaths& paths) {
  // The update password is needed for nothing after this; wipe it whichever way we leave.
  struct TWipeUpdatePassword {
    // A reference, so the wipe reaches the caller's string. It runs at scope exit, after the
    // account and record lines have been built from answers.
    std::string& Password;
    ~TWipeUpdatePassword() { Wipe(Password); }
  } wipeUpdatePassword{answers.UpdatePassword};

  if (!answers.AdminPasswordHashed) {
    std::string hash;
    try {
      hash = HashAdminPassword(answers.AdminPassword);
    } catch (const THashError& error) {
      console.Write("\n");
      WriteLine(console, std::string("FIRSTRUN: ") + error.what() + ".");
      throw TFatalExit(error.what(), 1);
    }
    // Wiped before the assignment, which may reuse the buffer and overwrite only part of the clear
    // text. The flag set below keeps a second call from hashing the hash.
    Wipe(answers.AdminPassword);
    answers.AdminPassword = hash;
    answers.AdminPasswordHashed = true;
  }
  const std::string& hash = answers.AdminPassword;

  if (options.DisplayOnly) {
    TWipedLines shown{BuildConfigLines(answers, hash, nics, true)};
    ShowLines(console, shown.Lines);
  } else {
    TWipedLines config{BuildConfigLines(answers, hash, nics)};
    try {
      ReplaceFileAtomically(paths.ConfigFilePath, config.Lines);
    } catch (const TWriteError& error) {
      WriteFailed(console, paths.ConfigFilePath, error);
    }
  }

  // With DisplayOnly and the default WriteAccountWhenShown the account is still written. An empty
  // user leaves an existing account file untouched.
  if (!answers.UpdateUser.empty() && (!options.DisplayOnly || options.WriteAccountWhenShown)) {
    TWipedLines account{BuildUpdateAccountLines(answers)};
    try {
      ReplaceFileAtomically(paths.UpdateAccountFilePath, account.Lines);
    } catch (const TWriteError& error) {
      WriteFailed(console, paths.UpdateAccountFilePath, error);
    }
  }

  // Only beside a configuration that was written: the record replays what stands in the files.
  if (options.WriteRecord && !options.DisplayOnly) {
    TWipedLines record{BuildAnswersRecordLines(answers, nics)};
    try {
      ReplaceFileAtomically(paths.AnswersRecordPath, record.Lines);
    } catch (const TWriteError& error) {
      WriteFailed(console, paths.AnswersRecordPath, error);
    }
  }
}
