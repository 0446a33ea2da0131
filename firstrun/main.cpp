#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "answers_file.h"
#include "answers_io.h"
#include "command_line.h"
#include "console.h"
#include "hardware_clock.h"
#include "interview.h"
#include "paths.h"
#include "setup_files.h"

namespace {

static_assert(sizeof(time_t) >= 8, "the clock must be set with 64-bit seconds (2038)");

std::tm LocalNow() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

std::string SetClocks(int64_t seconds) {
  // A clock the kernel refuses (no privilege, a date out of its range) is not reported: the
  // question shows the clock again, unchanged, and the operator sees it. The hardware clock
  // follows only a system clock that took the time.
  timespec value{};
  value.tv_sec = static_cast<time_t>(seconds);
  if (clock_settime(CLOCK_REALTIME, &value) != 0) return "";
  return SetHardwareClock(seconds);
}

TInterviewEnv MakeEnvironment() {
  TInterviewEnv env;
  env.Paths = PathsFromEnvironment();
  env.LocalNow = LocalNow;
  if (env.Paths.AlternateRoot) {
    env.SetClock = [](int64_t) { return std::string(); };
  } else {
    env.SetClock = SetClocks;
  }
  return env;
}

// Written after the terminal is restored. The curses screen stays visible on the console with the
// cursor on its last row, which may still hold an unanswered question, so on a terminal the line
// starts on a fresh row.
void ReportAfterScreen(const std::string& line) {
  if (isatty(STDERR_FILENO) != 0) std::fputs("\n", stderr);
  std::fputs((line + "\n").c_str(), stderr);
  std::fflush(stderr);
}

void RunCompletionStep(Console& console) {
  WriteLine(console, "");
  WriteLine(console, "Setup interview completed. Press ENTER to continue loading the system.");
  WriteLine(console, "");
  try {
    console.ReadLine();
  } catch (const TConsoleClosed&) {
    // Nothing is left to ask: the files are in place and the start-up goes on either way.
  }
}

// Text as the console shows it, line ends kept: no byte of a file that a crafted medium gave us
// reaches a terminal or the journal as a control.
std::string VisibleText(std::string_view text) {
  std::string shown;
  for (char c : text) shown += c == '\n' ? std::string(1, c) : VisibleByte(c);
  return shown;
}

// What an unattended run would have shown on the console, kept to be written out plainly. It has
// no one to ask: a question reaching it is a fault of the run, and ends it like closed input.
class TBufferConsole : public Console {
 public:
  void Write(std::string_view text) override { Text += VisibleText(text); }
  std::string ReadLine() override { throw TConsoleClosed("no console to ask"); }
  void SetEcho(bool) override {}
  std::string Text;
};

void Print(std::FILE* stream, const std::string& text) {
  std::fputs(text.c_str(), stream);
  std::fflush(stream);
}

bool ConsoleAttached() { return isatty(STDIN_FILENO) != 0 && isatty(STDOUT_FILENO) != 0; }

// A run with an answers file. Complete answers are written without a console and without waiting
// for anyone; incomplete ones are shown with their lines, then asked at the console when there is
// one, and otherwise nothing is written.
int RunFromAnswersFile(const TCommandLine& commandLine, const TInterviewEnv& env,
                       std::optional<CursesConsole>& console) {
  const TSwitches switches = ReadSwitches(commandLine.FirstArg);
  const std::string& file = *commandLine.AnswersFile;
  RemoveAllLeftoverTemporaries(env.Paths);
  if (FileExists(env.Paths.ConfigFilePath) && !switches.ForceSetup) {
    Print(stdout, "FIRSTRUN: Brackwall configuration file is already present.\n");
    return 0;
  }
  std::string text;
  const std::string problem = ReadAnswersFile(file, text);
  if (!problem.empty()) {
    Print(stderr, "FIRSTRUN: " + problem + "\nFIRSTRUN: No configuration was written.\n");
    return 1;
  }
  TBufferConsole detection;
  const TCardDetection cards = DetectCards(detection, env.Paths);
  const TAnswersCheck check = CheckAnswersText(text, cards.Nics);
  explicit_bzero(text.data(), text.size());

  TInterviewOptions options;
  options.DisplayOnly = switches.DisplayOnly;
  // With -D an answers file is only checked and shown: no file is written and no clock set.
  options.WriteAccountWhenShown = false;
  options.LeaveClocksAlone = switches.DisplayOnly;
  options.Given = &check.Given;
  options.Cards = &cards;

  if (check.Errors.empty()) {
    TBufferConsole shown;
    shown.Text = detection.Text;
    options.WriteRecord = false;  // the file itself is the record of an unattended run
    try {
      RunInterview(shown, options, env);
    } catch (const TFatalExit& fatal) {
      Print(stdout, shown.Text);
      return fatal.Status;
    }
    if (!switches.DisplayOnly) {
      shown.Text += "Brackwall configuration written from the answers in " + file + ".\n";
    }
    Print(stdout, shown.Text);
    return 0;
  }

  std::string errors;
  for (const TAnswerError& error : check.Errors) errors += FormatAnswerError(file, error) + "\n";
  if (commandLine.NoAsk || !ConsoleAttached()) {
    Print(stderr, detection.Text + VisibleText(errors + "FIRSTRUN: " + file +
                                               " does not answer every question; no "
                                               "configuration was written.\n"));
    return 1;
  }
  try {
    console.emplace();
  } catch (const std::exception& error) {
    Print(stderr, VisibleText(errors + "FIRSTRUN: " + std::string(error.what()) + "\n"));
    return 1;
  }
  console->Write(detection.Text);
  console->Write(errors);
  WriteLine(*console, "The questions that " + file + " does not answer follow.");
  WriteLine(*console, "");
  options.WriteRecord = true;
  RunInterview(*console, options, env);
  RunCompletionStep(*console);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const TCommandLine commandLine =
      ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (!commandLine.Error.empty()) {
    Print(stderr, "FIRSTRUN: " + commandLine.Error + "\n");
    return 1;
  }
  const std::string& firstArg = commandLine.FirstArg;
  std::optional<CursesConsole> console;
  try {
    const TInterviewEnv env = MakeEnvironment();
    if (commandLine.AnswersFile) return RunFromAnswersFile(commandLine, env, console);
    try {
      console.emplace();
    } catch (const std::exception& error) {
      std::fputs(("FIRSTRUN: " + std::string(error.what()) + "\n").c_str(), stderr);
      return 1;
    }
    RunSetupInterview(*console, firstArg, env);
    RunCompletionStep(*console);
  } catch (const TConsoleClosed&) {
    console.reset();
    ReportAfterScreen("FIRSTRUN: Console input ended; no configuration was written.");
    return 1;
  } catch (const TFatalExit& fatal) {
    console.reset();  // the operator's message is already on the console
    return fatal.Status;
  } catch (const std::exception& error) {
    console.reset();
    ReportAfterScreen("FIRSTRUN: " + std::string(error.what()));
    return 1;
  }
  return 0;
}
