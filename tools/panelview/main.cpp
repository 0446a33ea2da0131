// panelview DIR: the emulated front panel of panelmon (PANELMON_EMULATOR=DIR), live in a terminal.
// It shows DIR/lcd as the operator would see the panel and turns keys into button presses by
// writing DIR/buttons. panelview --svg FILE DIR writes the panel as it stands as a picture.

#include <curses.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "panel/panel_emulator.h"
#include "panel_state.h"
#include "panel_svg.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The daemon polls every 100 ms and waits out a release in 10 ms steps: a press held this long
// and a release kept this long are always seen.
constexpr milliseconds kHold{300};
constexpr milliseconds kGap{150};
constexpr milliseconds kMaxWait{5000};
constexpr milliseconds kPoll{50};
constexpr milliseconds kBlinkHalfPeriod{400};
constexpr size_t kMaxQueued = 8;

// The button word of a key, or nothing.
const char* ButtonOfKey(int key) {
  switch (key) {
    case '\n':
    case '\r':
    case KEY_ENTER:
    case 'e':
      return "enter";
    case 27:
    case 'x':
      return "escape";
    case KEY_UP:
    case 'u':
      return "up";
    case KEY_DOWN:
    case 'd':
      return "down";
    default:
      return nullptr;
  }
}

// DIR/buttons is replaced whole, so the daemon never reads it half written.
class TButtons {
 public:
  explicit TButtons(const std::string& dir)
      : Path_(dir + "/buttons"), Temporary_(dir + "/.buttons." + std::to_string(getpid())) {}

  // Empty for none; the reason when the file could not be written.
  std::string Set(std::string_view word) {
    int fd = open(Temporary_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return Temporary_ + ": " + std::strerror(errno);
    std::string content = word.empty() ? std::string() : std::string(word) + "\n";
    bool written =
        write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    int error = errno;
    if (close(fd) != 0 && written) {
      written = false;
      error = errno;
    }
    if (written && rename(Temporary_.c_str(), Path_.c_str()) == 0) return {};
    if (written) error = errno;
    unlink(Temporary_.c_str());
    return Path_ + ": " + std::strerror(error);
  }

 private:
  std::string Path_;
  std::string Temporary_;
};

// Status register bytes of the held buttons, as the trace writes them.
std::string_view StatusOfWord(std::string_view word) {
  if (word == "enter") return "e7";
  if (word == "escape") return "c7";
  if (word == "up") return "cf";
  if (word == "down") return "ef";
  return {};
}

bool IsPressedStatus(std::string_view value) {
  return value == "e7" || value == "c7" || value == "cf" || value == "ef";
}

// Presses in the order typed, each held, then released for a gap before the next. When the
// emulator traces the port, a press is held until the daemon has read it and the gap lasts until
// it has read the release, so no press is lost or merged on a busy machine; the fixed times are
// the floor, and the ceiling for a daemon that does not read at all.
class TPresses {
 public:
  explicit TPresses(bool acknowledged) : Acknowledged_(acknowledged) {}

  void Add(const char* word) {
    if (Queue_.size() < kMaxQueued) Queue_.push_back(word);
  }

  // One status register read seen in the trace.
  void SawStatus(std::string_view value) {
    if (Held_ != nullptr && value == StatusOfWord(Held_)) Seen_ = true;
    if (Held_ == nullptr && !IsPressedStatus(value)) Seen_ = true;
  }

  // The word that should be held now (empty for none), advancing the presses to now.
  std::string_view Due(Clock::time_point now) {
    milliseconds floor = Held_ != nullptr ? kHold : kGap;
    bool over = now - Since_ >= kMaxWait || (now - Since_ >= floor && (Seen_ || !Acknowledged_));
    if (Held_ != nullptr && over) {
      Held_ = nullptr;
      Since_ = now;
      Seen_ = false;
    } else if (Held_ == nullptr && over && !Queue_.empty()) {
      Held_ = Queue_.front();
      Queue_.pop_front();
      Since_ = now;
      Seen_ = false;
    }
    return Held_ == nullptr ? std::string_view() : std::string_view(Held_);
  }

 private:
  bool Acknowledged_;
  std::deque<const char*> Queue_;
  const char* Held_ = nullptr;
  Clock::time_point Since_{};
  bool Seen_ = true;
};

// The status register reads appended to DIR/trace since the viewer started.
class TTraceReads {
 public:
  explicit TTraceReads(const std::string& dir) {
    Fd_ = open((dir + "/trace").c_str(), O_RDONLY | O_CLOEXEC);
    if (Fd_ >= 0) lseek(Fd_, 0, SEEK_END);
  }
  ~TTraceReads() {
    if (Fd_ >= 0) close(Fd_);
  }
  TTraceReads(const TTraceReads&) = delete;
  TTraceReads& operator=(const TTraceReads&) = delete;

  bool Present() const { return Fd_ >= 0; }

  // Hands the value of each new status read to seen, in order.
  template <typename TSeen>
  void Poll(TSeen seen) {
    if (Fd_ < 0) return;
    char buffer[4096];
    for (;;) {
      ssize_t n = read(Fd_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      Pending_.append(buffer, static_cast<size_t>(n));
    }
    size_t start = 0;
    for (size_t end; (end = Pending_.find('\n', start)) != std::string::npos; start = end + 1) {
      std::string_view line(Pending_.data() + start, end - start);
      size_t at = line.find(" in 379 ");
      if (at != std::string_view::npos) seen(line.substr(at + 8));
    }
    Pending_.erase(0, start);
  }

 private:
  int Fd_ = -1;
  std::string Pending_;
};

// Colour pairs of the panel's window, where the terminal has colours.
constexpr short kBacklightPair = 1;

class TCurses {
 public:
  TCurses() {
    if (initscr() == nullptr) throw std::runtime_error("cannot start the terminal");
    raw();
    noecho();
    keypad(stdscr, TRUE);
    nonl();
    set_escdelay(25);
    curs_set(0);
    timeout(static_cast<int>(kPoll.count()));
    if (has_colors() && start_color() == OK) {
      init_pair(kBacklightPair, COLOR_BLACK, COLOR_GREEN);
      Window_ = COLOR_PAIR(kBacklightPair);
    }
  }
  ~TCurses() { endwin(); }
  TCurses(const TCurses&) = delete;
  TCurses& operator=(const TCurses&) = delete;

  /// The look of the window's cells: dark on the backlight where there are colours, the
  /// terminal's own colours where there are none.
  chtype Window() const { return Window_; }

 private:
  chtype Window_ = A_NORMAL;
};

// The window's 16x2 cells inside a frame, at the top left corner (top, left) of the frame. The
// controller underlines the cursor's cell and, when it blinks, turns the whole cell dark every
// other phase; curses falls back to ASCII for the frame where the terminal has no line drawing.
void DrawWindow(int top, int left, const std::optional<TPanel>& panel, chtype look,
                bool blinkPhase) {
  mvaddch(top, left, ACS_ULCORNER);
  hline(ACS_HLINE, kVisibleCells);
  mvaddch(top, left + kVisibleCells + 1, ACS_URCORNER);
  auto cell = panel ? CursorCell(*panel) : std::nullopt;
  bool cursor = panel && panel->Display && panel->Cursor && cell;
  for (int row = 0; row < 2; ++row) {
    mvaddch(top + 1 + row, left, ACS_VLINE);
    for (int column = 0; column < kVisibleCells; ++column) {
      chtype shown = panel && panel->Display ? static_cast<unsigned char>(panel->Shown(row, column))
                                             : static_cast<chtype>(' ');
      chtype attributes = look;
      if (cursor && cell->first == row && cell->second == column) {
        if (panel->Blink && blinkPhase) {
          shown = ' ';
          attributes |= A_REVERSE;
        } else {
          attributes |= A_UNDERLINE;
        }
      }
      addch(shown | attributes);
    }
    addch(ACS_VLINE);
  }
  mvaddch(top + 3, left, ACS_LLCORNER);
  hline(ACS_HLINE, kVisibleCells);
  mvaddch(top + 3, left + kVisibleCells + 1, ACS_LRCORNER);
}

void Draw(const TCurses& curses, const std::string& dir, const std::optional<TPanel>& panel,
          const std::string& unread, std::string_view held, const std::string& problem,
          bool blinkPhase) {
  erase();
  mvprintw(0, 0, "panelview %s", dir.c_str());
  DrawWindow(2, 1, panel, curses.Window(), blinkPhase);
  if (!panel && !unread.empty()) {
    // The folder heads the screen: the files are named within it, on two lines at most.
    std::string told = unread;
    const std::string prefix = dir + "/";
    for (size_t at = told.find(prefix); at != std::string::npos; at = told.find(prefix, at)) {
      told.erase(at, prefix.size());
    }
    mvprintw(7, 1, "%s", told.c_str());
  } else if (!panel) {
    mvprintw(7, 1, "waiting for a panel in %s/lcd", dir.c_str());
  } else {
    auto cell = CursorCell(*panel);
    mvprintw(7, 1, "display %s  shift %d  address %d", panel->Display ? "on" : "off", panel->Shift,
             panel->Address);
    if (!panel->Cursor) {
      mvprintw(8, 1, "cursor off");
    } else if (cell) {
      mvprintw(8, 1, "cursor row %d column %d%s", cell->first + 1, cell->second + 1,
               panel->Blink ? " blinking" : "");
    } else {
      mvprintw(8, 1, "cursor outside the window%s", panel->Blink ? " blinking" : "");
    }
  }
  mvprintw(10, 1, "button: %s", held.empty() ? "-" : std::string(held).c_str());
  mvprintw(11, 1, "Enter/e  Escape/x  Up/u  Down/d  q quits");
  if (!problem.empty()) mvprintw(13, 1, "cannot press: %s", problem.c_str());
  refresh();
}

int Run(const std::string& dir) {
  struct stat info {};
  if (stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    std::fprintf(stderr, "panelview: %s is not a folder\n", dir.c_str());
    return 1;
  }
  TButtons buttons(dir);
  TTraceReads trace(dir);
  TPresses presses(trace.Present());
  std::string problem;
  std::string heldWord;
  {
    TCurses curses;
    std::string lastText;
    std::string unread;
    std::optional<TPanel> panel;
    bool dirty = true;
    bool lastPhase = false;
    for (;;) {
      int key = getch();
      if (key == 'q' || key == 'Q' || key == 3) break;
      if (const char* word = ButtonOfKey(key)) presses.Add(word);
      if (key == KEY_RESIZE) dirty = true;

      trace.Poll([&](std::string_view value) { presses.SawStatus(value); });
      auto now = Clock::now();
      std::string_view due = presses.Due(now);
      if (due != heldWord) {
        problem = buttons.Set(due);
        heldWord = due;
        dirty = true;
      }
      // Read once a round: a writer that stops in the middle is told at once, not after a wait.
      std::string why;
      std::optional<std::string> read = ReadPanelFile(dir, &why, std::chrono::milliseconds(0));
      // No panel yet is what the viewer waits for; any other failure is told.
      if (read || errno == ENOENT) why.clear();
      std::string text = read.value_or("");
      if (why != unread) {
        unread = why;
        dirty = true;
      }
      if (text != lastText) {
        lastText = text;
        panel = ParsePanel(text);
        dirty = true;
      }
      bool phase = (now.time_since_epoch() / kBlinkHalfPeriod) % 2 == 0;
      if (panel && panel->Blink && phase != lastPhase) dirty = true;
      lastPhase = phase;
      if (dirty) Draw(curses, dir, panel, unread, heldWord, problem, phase);
      dirty = false;
    }
  }
  if (!heldWord.empty()) buttons.Set("");
  return 0;
}

// FILE is replaced whole, so a reader never sees half a picture; "-" is standard output.
int WriteSvg(const std::string& file, const std::string& dir) {
  std::string lcdPath = dir + "/lcd";
  std::string problem;
  std::optional<std::string> text = ReadPanelFile(dir, &problem);
  if (!text) {
    std::fprintf(stderr, "panelview: %s\n", problem.c_str());
    return 1;
  }
  std::optional<TPanel> panel = ParsePanel(*text);
  if (!panel) {
    std::fprintf(stderr, "panelview: %s: not a panel state\n", lcdPath.c_str());
    return 1;
  }
  std::string svg = PanelSvg(*panel);
  if (file == "-") {
    bool written = std::fwrite(svg.data(), 1, svg.size(), stdout) == svg.size();
    if (std::fflush(stdout) != 0 || !written) {
      std::fprintf(stderr, "panelview: standard output: %s\n", std::strerror(errno));
      return 1;
    }
    return 0;
  }
  std::string temporary = file + ".tmp." + std::to_string(getpid());
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::fprintf(stderr, "panelview: %s: %s\n", temporary.c_str(), std::strerror(errno));
    return 1;
  }
  size_t done = 0;
  while (done < svg.size()) {
    ssize_t n = write(fd, svg.data() + done, svg.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  int error = errno;
  bool closed = close(fd) == 0;
  if (!closed && done == svg.size()) error = errno;
  if (done == svg.size() && closed && rename(temporary.c_str(), file.c_str()) == 0) return 0;
  if (done == svg.size() && closed) error = errno;
  unlink(temporary.c_str());
  std::fprintf(stderr, "panelview: %s: %s\n", file.c_str(), std::strerror(error));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  bool svg = argc == 4 && std::string_view(argv[1]) == "--svg";
  if (argc != 2 && !svg) {
    std::fprintf(stderr, "usage: panelview DIR\n       panelview --svg FILE DIR\n");
    return 2;
  }
  try {
    return svg ? WriteSvg(argv[2], argv[3]) : Run(argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "panelview: %s\n", e.what());
    return 1;
  }
}
