#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console.h"

/// A console for unit tests: answers come from a script, and everything the operator would see is
/// kept in Screen, typed answers included while echo is on (a hidden answer leaves only its line
/// end, as on the terminal). When the script runs out, ReadLine throws TConsoleClosed.
class ScriptedConsole : public Console {
 public:
  explicit ScriptedConsole(std::vector<std::string> answers = {})
      : Answers_(answers.begin(), answers.end()) {}

  void Write(std::string_view text) override { Screen += text; }

  std::string ReadLine() override {
    if (Answers_.empty()) throw TConsoleClosed("console input ended");
    std::string answer = std::move(Answers_.front());
    Answers_.pop_front();
    EchoAtRead.push_back(Echo);
    if (Echo) Screen += answer;
    Screen += "\n";
    return answer;
  }

  void SetEcho(bool on) override { Echo = on; }

  /// Answers not yet read.
  size_t Remaining() const { return Answers_.size(); }

  std::string Screen;
  bool Echo = true;
  std::vector<bool> EchoAtRead;  ///< the echo state at each ReadLine, in order

 private:
  std::deque<std::string> Answers_;
};
