/*
 * Sorts the arguments in one pass into the answers file, the no-questions flag and the first
 * remaining argument, and stops at the first unusable -A.
 */
#include "command_line.h"

TCommandLine ParseCommandLine(const std::vector<std::string>& args) {
  TCommandLine line;
  bool firstSeen = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-A" || arg == "-a") {
      if (line.AnswersFile) {
        line.Error = "-A is given twice; one answers file is read.";
      } else if (i + 1 >= args.size() || args[i + 1].empty()) {
        line.Error = "-A needs the path of an answers file.";
      } else {
        // The increment consumes the path, so even a file named "--no-ask" is taken as one.
        line.AnswersFile = args[++i];
      }
      if (!line.Error.empty()) return line;
      continue;
    }
    if (arg == "--no-ask") {
      line.NoAsk = true;
      continue;
    }
    // An empty argument also counts as the first.
    if (!firstSeen) line.FirstArg = arg;
    firstSeen = true;
  }
  return line;
}
