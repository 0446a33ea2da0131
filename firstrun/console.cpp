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

// Bytes the line editor reads as keys, not as part of the answer (Enter aside).
enum TKeyByte : int { kbCtrlH = 8, kbCtrlU = 21, kbEscape = 27, kbDelete = 127 };

// Codes above this are keys that curses decoded (arrows, function keys, a resize).
constexpr int LastByte = 255;

volatile std::sig_atomic_t HungUp = 0;

extern "C" void OnHangUp(int) { HungUp = 1; }

std::string SystemReason(int error) { return std::strerror(error); }

bool IsPrintableAscii(char c) { return c >= ' ' && c <= '~'; }

// Adds text as VisibleByte shows it, runs of printable characters in one call.
void AddVisible(std::string_view text) {
  while (!text.empty()) {
    size_t run = 0;
    while (run < text.size() && IsPrintableAscii(text[run])) ++run;
    if (run == 0) {
      waddstr(stdscr, VisibleByte(text[0]).c_str());
      run = 1;
    } else {
      waddnstr(stdscr, text.data(), static_cast<int>(run));
    }
    text.remove_prefix(run);
  }
}

// What follows an Escape that curses could not decode as a key: a CSI sequence up to its final
// byte, an SS3 sequence with its one byte, or one character pressed with Alt. All of it belongs to
// a special key, none to the answer. The terminal sends a sequence in one piece, and curses has
// waited its escape delay already, so the rest is at hand or there is none.
void SkipEscapeSequence() {
  const int next = wgetch(stdscr);
  if (next == '[') {
    for (int c = wgetch(stdscr); c != ERR; c = wgetch(stdscr)) {
      if (c >= 0x40 && c <= 0x7e) return;
    }
  } else if (next == 'O') {
    wgetch(stdscr);
  }
}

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

// Some terminal descriptions name a key by one control byte (the linux console's suspend key is
// ^Z); decoded, that byte would be lost to the answer. The editing keys are read as bytes anyway.
void ForgetSingleByteKeys() {
  for (int code = 1; code < ' '; ++code) {
    if (code == kbEscape) continue;
    const char key[] = {static_cast<char>(code), '\0'};
    define_key(key, 0);
  }
  const char deleteKey[] = {static_cast<char>(kbDelete), '\0'};
  define_key(deleteKey, 0);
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
    StayOnNormalScreen();
    raw();
    meta(stdscr, TRUE);  // every byte of the eight typed reaches the answer
    noecho();  // the console echoes typed characters itself, so that a secret is never shown
    keypad(stdscr, TRUE);
    ForgetSingleByteKeys();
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
  // What the interview wrote is the operator's record (the configuration that -D shows, the
  // notice that one exists): a terminal with an alternate screen would take it all away again at
  // the end. newterm has queued the switch to the alternate screen already; endwin queues the way
  // back behind it and sends both in one write, so the terminal never shows the other screen.
  // Without the two strings no later refresh or endwin sends them again, and rows that scroll off
  // the top go to the terminal's scrollback.
  static void StayOnNormalScreen() {
    if (enter_ca_mode == nullptr || exit_ca_mode == nullptr) return;  // the linux console
    endwin();
    enter_ca_mode = nullptr;
    exit_ca_mode = nullptr;
  }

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

std::string VisibleByte(char byte) {
  const auto code = static_cast<unsigned char>(byte);
  if (IsPrintableAscii(byte)) return std::string(1, byte);
  if (code < ' ') return std::string{'^', static_cast<char>(code + '@')};
  if (code == 127) return "^?";
  static constexpr char HexDigits[] = "0123456789ABCDEF";
  return std::string{'<', HexDigits[code >> 4], HexDigits[code & 0xf], '>'};
}

void CursesConsole::Write(std::string_view text) {
  for (;;) {
    const size_t lineEnd = text.find('\n');
    const std::string_view piece = text.substr(0, lineEnd);
    if (!piece.empty()) {
      AddVisible(piece);
      RowFilled_ = getcurx(stdscr) == 0;
    }
    if (lineEnd == std::string_view::npos) break;
    // The terminal has wrapped a row filled to its last cell already; a line end there would
    // leave an empty row.
    if (!RowFilled_) waddch(stdscr, '\n');
    RowFilled_ = false;
    text.remove_prefix(lineEnd + 1);
  }
  wrefresh(stdscr);
}

std::string CursesConsole::ReadLine() {
  std::string answer;
  const bool promptFilledRow = RowFilled_;
  size_t shownCells = 0;
  wrefresh(stdscr);
  for (;;) {
    int key = Impl_->NextKey();
    if (key == '\n' || key == '\r' || key == KEY_ENTER) {
      // The line end is ours to write: curses does not move on when echo is off. A row that the
      // echo or the question filled has already taken the cursor to the next one.
      const bool onFreshRow = Echo_ && shownCells > 0 ? getcurx(stdscr) == 0 : promptFilledRow;
      if (!onFreshRow) waddch(stdscr, '\n');
      RowFilled_ = false;
      wrefresh(stdscr);
      return answer;
    }
    if (key == KEY_BACKSPACE || key == kbDelete || key == kbCtrlH || key == kbCtrlU) {
      size_t erase = key == kbCtrlU ? answer.size() : std::min<size_t>(answer.size(), 1);
      for (size_t i = 0; i < erase; ++i) {
        const size_t cells = VisibleByte(answer.back()).size();
        answer.pop_back();
        if (!Echo_) continue;
        for (size_t cell = 0; cell < cells; ++cell) TImpl::EraseEchoed();
        shownCells -= cells;
      }
      wrefresh(stdscr);
      continue;
    }
    if (key == kbEscape) {
      SkipEscapeSequence();
      continue;
    }
    if (key < 0 || key > LastByte) continue;
    if (answer.size() >= MaxAnswerLength) {
      beep();
      continue;
    }
    answer.push_back(static_cast<char>(key));
    if (Echo_) {
      const std::string shown = VisibleByte(answer.back());
      waddstr(stdscr, shown.c_str());
      shownCells += shown.size();
      wrefresh(stdscr);
    }
  }
}

void CursesConsole::SetEcho(bool on) { Echo_ = on; }
