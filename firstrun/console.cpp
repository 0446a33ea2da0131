#include "console.h"

#include <curses.h>
#include <poll.h>
#include <signal.h>
#include <term.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr size_t MaxAnswerLength = 255;
constexpr int KeyCtrlH = 8;
constexpr int KeyCtrlU = 21;
constexpr int KeyDelete = 127;

volatile std::sig_atomic_t HungUp = 0;

extern "C" void OnHangUp(int) { HungUp = 1; }

std::string SystemReason(int error) { return std::strerror(error); }

// A hang-up must not kill the program with the terminal left in raw mode: SIGHUP only sets a flag.
// It stays blocked except while the console waits for a key, so it can only arrive inside that
// wait and can never be lost between the check of the flag and the wait.
class THangUpGuard {
 public:
  THangUpGuard() {
    HungUp = 0;
    struct sigaction action {};
    action.sa_handler = OnHangUp;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    if (sigaction(SIGHUP, &action, &OldAction_) != 0) {
      throw TConsoleUnavailable("cannot handle the hang-up signal: " + SystemReason(errno));
    }
    sigset_t hangUp;
    sigemptyset(&hangUp);
    sigaddset(&hangUp, SIGHUP);
    if (sigprocmask(SIG_BLOCK, &hangUp, &OldMask_) != 0) {
      int error = errno;
      sigaction(SIGHUP, &OldAction_, nullptr);
      throw TConsoleUnavailable("cannot block the hang-up signal: " + SystemReason(error));
    }
    WaitMask_ = OldMask_;
    sigdelset(&WaitMask_, SIGHUP);
  }

  ~THangUpGuard() {
    // A hang-up still pending is delivered to our own handler here, not to the default action.
    sigprocmask(SIG_SETMASK, &OldMask_, nullptr);
    sigaction(SIGHUP, &OldAction_, nullptr);
  }

  THangUpGuard(const THangUpGuard&) = delete;
  THangUpGuard& operator=(const THangUpGuard&) = delete;

  // The signal mask to wait with: the caller's own, SIGHUP let through.
  const sigset_t& WaitMask() const { return WaitMask_; }

 private:
  struct sigaction OldAction_ {};
  sigset_t OldMask_{};
  sigset_t WaitMask_{};
};

// Asks the terminfo database first: it says why a type is unusable, and a failed newterm leaves
// its half-built screen allocated.
void CheckTerminalType(const char* term) {
  int status = 0;
  if (setupterm(term, STDOUT_FILENO, &status) == OK) {
    del_curterm(cur_term);
    return;
  }
  const std::string quoted = std::string("\"") + term + "\"";
  switch (status) {
    case 1:
      throw TConsoleUnavailable("terminal type " + quoted + " is a hardcopy terminal");
    case -1:
      throw TConsoleUnavailable("the terminfo database cannot be found");
    default:
      throw TConsoleUnavailable("terminal type " + quoted + " is unknown");
  }
}

class TCursesScreen {
 public:
  TCursesScreen() {
    if (isatty(STDIN_FILENO) == 0) {
      throw TConsoleUnavailable("standard input is not a terminal");
    }
    if (isatty(STDOUT_FILENO) == 0) {
      throw TConsoleUnavailable("standard output is not a terminal");
    }
    const char* term = std::getenv("TERM");
    if (term == nullptr || *term == '\0') {
      throw TConsoleUnavailable("the terminal type is not set (TERM is empty)");
    }
    CheckTerminalType(term);
    // newterm, unlike initscr, reports a failure instead of ending the process.
    Screen_ = newterm(nullptr, stdout, stdin);
    if (Screen_ == nullptr) {
      throw TConsoleUnavailable(std::string("cannot set up the screen for terminal type \"") +
                                term + "\"");
    }
    set_term(Screen_);
    raw();
    noecho();  // the console echoes typed characters itself, so that a secret is never shown
    keypad(stdscr, TRUE);
    scrollok(stdscr, TRUE);
    idlok(stdscr, TRUE);
    wtimeout(stdscr, 0);  // never block inside curses: the wait for a key is ours (WaitForInput)
    set_escdelay(100);
  }

  ~TCursesScreen() {
    endwin();
    delscreen(Screen_);
  }

  TCursesScreen(const TCursesScreen&) = delete;
  TCursesScreen& operator=(const TCursesScreen&) = delete;

 private:
  SCREEN* Screen_ = nullptr;
};

}  // namespace

struct CursesConsole::TImpl {
  THangUpGuard HangUp;
  TCursesScreen Screen;

  // Returns the next key; waits for the terminal without spinning and throws when input has ended.
  int NextKey() {
    for (;;) {
      if (HungUp != 0) throw TConsoleClosed("the terminal hung up");
      errno = 0;
      int key = wgetch(stdscr);
      if (key != ERR) return key;
      if (errno == EINTR) continue;
      WaitForInput();
      if (HungUp != 0) throw TConsoleClosed("the terminal hung up");
      // The terminal reported input: if curses still finds none, the input has ended.
      errno = 0;
      key = wgetch(stdscr);
      if (key != ERR) return key;
      if (errno == EINTR) continue;
      throw TConsoleClosed(errno != 0 ? "console read failed: " + SystemReason(errno)
                                      : std::string("end of console input"));
    }
  }

  void WaitForInput() {
    for (;;) {
      pollfd input{STDIN_FILENO, POLLIN, 0};
      int ready = ppoll(&input, 1, nullptr, &HangUp.WaitMask());
      if (ready < 0) {
        if (errno == EINTR) {
          if (HungUp != 0) return;
          continue;
        }
        throw TConsoleClosed("console wait failed: " + SystemReason(errno));
      }
      if ((input.revents & POLLIN) != 0) return;
      if ((input.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        throw TConsoleClosed("the terminal hung up");
      }
    }
  }

  // Removes the last echoed character, which may stand at the end of the line above.
  static void EraseEchoed() {
    int y = getcury(stdscr);
    int x = getcurx(stdscr);
    if (x > 0) {
      wmove(stdscr, y, x - 1);
    } else if (y > 0) {
      wmove(stdscr, y - 1, getmaxx(stdscr) - 1);
    } else {
      return;
    }
    wdelch(stdscr);
  }
};

CursesConsole::CursesConsole() : Impl_(new TImpl) {}

CursesConsole::~CursesConsole() { delete Impl_; }

void CursesConsole::Write(std::string_view text) {
  while (!text.empty()) {
    size_t chunk = std::min<size_t>(text.size(), 4096);
    waddnstr(stdscr, text.data(), static_cast<int>(chunk));
    text.remove_prefix(chunk);
  }
  wrefresh(stdscr);
}

std::string CursesConsole::ReadLine() {
  std::string answer;
  wrefresh(stdscr);
  for (;;) {
    int key = Impl_->NextKey();
    if (key == '\n' || key == '\r' || key == KEY_ENTER) {
      // The line end is ours to write: curses does not move on when echo is off. An echoed answer
      // that filled its row has already taken the cursor to the next one.
      const bool echoFilledRow = Echo_ && !answer.empty() && getcurx(stdscr) == 0;
      if (!echoFilledRow) waddch(stdscr, '\n');
      wrefresh(stdscr);
      return answer;
    }
    if (key == KEY_BACKSPACE || key == KeyDelete || key == KeyCtrlH || key == KeyCtrlU) {
      size_t erase = key == KeyCtrlU ? answer.size() : std::min<size_t>(answer.size(), 1);
      for (size_t i = 0; i < erase; ++i) {
        answer.pop_back();
        if (Echo_) TImpl::EraseEchoed();
      }
      wrefresh(stdscr);
      continue;
    }
    // Answers are plain ASCII text; function keys, window resizes and other control characters
    // are not part of one.
    if (key < ' ' || key > '~') continue;
    if (answer.size() >= MaxAnswerLength) {
      beep();
      continue;
    }
    answer.push_back(static_cast<char>(key));
    if (Echo_) {
      waddch(stdscr, static_cast<chtype>(key));
      wrefresh(stdscr);
    }
  }
}

void CursesConsole::SetEcho(bool on) { Echo_ = on; }
