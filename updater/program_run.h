#pragma once

#include <string>
#include <vector>

// Runs a program (RAUC) with an argument list, no shell, and a fixed small environment: nothing
// of the client's own environment reaches it.

/// What a run gave: its exit status (-1 when it could not start or ended by a signal), its
/// standard output and standard error, each cut at a limit.
struct TProgramRun {
  int ExitStatus = -1;
  std::string Out;
  std::string Err;
  /// Why it could not start or how it ended when ExitStatus is -1.
  std::string Failure;
};

/// The most of each stream that is kept.
inline constexpr size_t kMaxProgramOutput = 1 << 20;

/// Runs program with args (argv[0] is the program's path) and waits for its end.
TProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args);

/// The last line of text that is not empty, made printable and cut to 200 characters: what a
/// message quotes of a program's complaint.
std::string LastLineOf(const std::string& text);
