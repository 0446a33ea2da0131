#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <exception>
#include <optional>
#include <string>

#include "config_writer.h"
#include "console.h"
#include "hardware_clock.h"
#include "interview.h"
#include "paths.h"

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

}  // namespace

int main(int argc, char** argv) {
  const std::string firstArg = argc > 1 ? argv[1] : "";
  std::optional<CursesConsole> console;
  try {
    const TInterviewEnv env = MakeEnvironment();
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
