/*
 * Turns the first argument into switches, then walks the question table in order, gathering
 * answers into one SetupAnswers that WriteConfiguration receives at the end. RunSetupInterview
 * stops early when a configuration exists and setup is not forced. RunInterview makes no such
 * check and clears no temporaries, so a caller that enters there does both first.
 */
#include "interview.h"

#include <sys/stat.h>

#include <string>

#include "answers.h"
#include "nic_detect.h"
#include "question_table.h"
#include "setup_files.h"
#include "util/atomic_file.h"

namespace {

std::string UpperAsciiLetters(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

}  // namespace

TSwitches ReadSwitches(const std::string& firstArg) {
  std::string upper = UpperAsciiLetters(firstArg);
  TSwitches switches;
  switches.DisplayOnly = upper == "-D";
  // Reads DisplayOnly, so it must follow the line above: "-d" sets both flags, "-f" sets
  // ForceSetup alone, and an empty argument sets neither.
  switches.ForceSetup = upper == "-F" || switches.DisplayOnly;
  return switches;
}

bool FileExists(const std::string& path) {
  struct stat info {};
  // stat follows links, so a dangling link counts as absent, as does a path that cannot be
  // examined.
  return stat(path.c_str(), &info) == 0;
}

void RemoveAllLeftoverTemporaries(const TPaths& paths) {
  // A run killed (or a power cut) while it wrote may have left a temporary, the update account's
  // with its password in clear. Every run clears them, also one that writes nothing.
  RemoveLeftoverTemporaries(paths.ConfigFilePath);
  RemoveLeftoverTemporaries(paths.UpdateAccountFilePath);
  RemoveLeftoverTemporaries(paths.AnswersRecordPath);
}

TCardDetection DetectCards(Console& console, const TPaths& paths) {
  TCardDetection cards;
  cards.Detected = DetectNics(console, paths, cards.Nics);
  return cards;
}

void RunSetupInterview(Console& console, const std::string& firstArg, const TInterviewEnv& env) {
  const TSwitches switches = ReadSwitches(firstArg);
  RemoveAllLeftoverTemporaries(env.Paths);
  if (FileExists(env.Paths.ConfigFilePath) && !switches.ForceSetup) {
    WriteLine(console, "FIRSTRUN: Brackwall configuration file is already present.");
    return;
  }
  TInterviewOptions options;
  options.DisplayOnly = switches.DisplayOnly;
  RunInterview(console, options, env);
}

void RunInterview(Console& console, const TInterviewOptions& options, const TInterviewEnv& env) {
  WriteLine(console, "Brackwall initial configuration generator v2.0");
  WriteLine(console, "");

  // Declared outside the loop because cards may point to it until WriteConfiguration has run.
  TCardDetection ownDetection;
  const TCardDetection* cards = options.Cards;
  TInterviewEnv clockEnv = env;
  // The empty string reports success, so the questions go on as after a set clock. Only the copy
  // changes, not the caller's env.
  if (options.LeaveClocksAlone) clockEnv.SetClock = [](int64_t) { return std::string(); };

  SetupAnswers answers;
  const TGivenAnswers* given = options.Given;
  TAskContext context{console, answers, given, &clockEnv, cards};
  for (const TQuestion& question : Questions()) {
    if (question.AskedWithCards) continue;  // the cards' step asks it after its card
    // Applies sees just the answers gathered so far, so a question must stand after those it
    // depends on.
    if (question.Applies != nullptr && !question.Applies(answers)) continue;
    if (question.Id == qCards && cards == nullptr) {
      // Detected where the questions reach the cards, so that its messages stand there.
      ownDetection = DetectCards(console, env.Paths);
      cards = context.Cards = &ownDetection;
    }
    if (question.Field != nullptr && given != nullptr && given->Has(question.Id)) {
      answers.*question.Field = given->Values.*question.Field;
    } else if (question.Ask != nullptr) {
      std::string answer = question.Ask(context);
      if (question.Field != nullptr) answers.*question.Field = std::move(answer);
    } else {
      continue;
    }
    // Runs for given answers as well as typed ones.
    if (question.Then != nullptr) question.Then(context);
  }

  TWriteOptions writeOptions;
  writeOptions.DisplayOnly = options.DisplayOnly;
  writeOptions.WriteAccountWhenShown = options.WriteAccountWhenShown;
  writeOptions.WriteRecord = options.WriteRecord;
  // cards is non-null here because the caller passed it or the loop reached qCards.
  WriteConfiguration(console, answers, cards->Nics, writeOptions, env.Paths);
}
