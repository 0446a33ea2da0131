#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

/// Raised when console input ends (end of file, hang-up, read error) while an answer is awaited.
class TConsoleClosed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// The operator's console. The interview talks only to this; curses sits behind CursesConsole, and
/// unit tests use a scripted one.
class Console {
 public:
  virtual ~Console() = default;
  /// Writes text as it stands ("\n" ends a line) and makes it visible.
  virtual void Write(std::string_view text) = 0;
  /// Reads one answer line of at most 255 characters, without its line end. After it the cursor
  /// stands at the start of the next line, also while echo is off. Throws TConsoleClosed.
  virtual std::string ReadLine() = 0;
  /// Switches the echo of typed characters on or off.
  virtual void SetEcho(bool on) = 0;
};

/// How one byte of an answer or of a text shows on the terminal: printable ASCII as itself, a
/// control byte in caret notation ("^I" for a tab, "^?" for 127), a byte above 127 as two
/// hexadecimal digits in angle brackets ("<E9>"). Nothing but printable ASCII reaches the terminal.
std::string VisibleByte(char byte);

/// Writes text and a line end.
inline void WriteLine(Console& console, std::string_view text) {
  console.Write(text);
  console.Write("\n");
}

/// Writes prompt without a line end and reads the answer.
inline std::string Ask(Console& console, std::string_view prompt) {
  console.Write(prompt);
  return console.ReadLine();
}

/// Echo off for its lifetime: secrets are typed inside one, and echo comes back on every way out.
class TEchoOff {
 public:
  explicit TEchoOff(Console& console) : Console_(console) { Console_.SetEcho(false); }
  ~TEchoOff() { Console_.SetEcho(true); }
  TEchoOff(const TEchoOff&) = delete;
  TEchoOff& operator=(const TEchoOff&) = delete;

 private:
  Console& Console_;
};

/// Raised when the curses screen cannot be set up on the terminal.
class TConsoleUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// The console on the real terminal through curses: scrolling output, keypad keys decoded, echo on,
/// raw input (interrupt and suspend keys do not stop the program), always on the terminal's normal
/// screen, so that everything written stays there after the program. The terminal is restored when
/// it is destroyed. Throws TConsoleUnavailable when the screen cannot be set up.
class CursesConsole : public Console {
 public:
  CursesConsole();
  ~CursesConsole() override;
  CursesConsole(const CursesConsole&) = delete;
  CursesConsole& operator=(const CursesConsole&) = delete;

  void Write(std::string_view text) override;
  std::string ReadLine() override;
  void SetEcho(bool on) override;

 private:
  struct TImpl;
  TImpl* Impl_ = nullptr;
  bool Echo_ = true;
  // The last text written filled its row to the last cell, so the cursor already stands at the
  // start of the next row.
  bool RowFilled_ = false;
};
