/*
 * Asks at the console until an answer passes its rule, and cuts long prose into console lines.
 * Each asking loop reads with Ask, tests, writes the refusal and starts over, so a caller gets
 * only an accepted answer and the attempts have no limit. WrapParagraph stands apart: it builds a
 * string and writes nothing.
 */
#include "prompt.h"

#include "questions.h"

namespace {

// A break may only come at this position of the line (counting from 1) or later.
constexpr size_t FirstBreakColumn = 76;

bool IsBreakChar(char c) { return c == ' ' || c == '-' || c == '\t'; }

bool IsQuote(char c) { return c == '\'' || c == '"'; }

bool IsLineEnd(char c) { return c == '\n' || c == '\r'; }

}  // namespace

std::string PromptValid(Console& console, std::string_view prompt, InputKind kind,
                        std::string_view errorText) {
  for (;;) {
    std::string answer = Ask(console, prompt);
    if (IsValidInput(answer, kind, true)) return answer;
    WriteLine(console, errorText.empty() ? DefaultErrorText : errorText);
    console.Write("\n");
  }
}

void WriteRefusal(Console& console, const TRefusal& refusal) {
  WriteLine(console, refusal.Message);
  if (!refusal.Reason.empty()) WriteLine(console, ReasonSentence(refusal.Reason));
}

std::string PromptChecked(Console& console, std::string_view prompt, const TAnswerRule& rule) {
  for (;;) {
    std::string answer = Ask(console, prompt);
    const TRefusal refusal = CheckRule(rule, answer);
    if (!refusal.Refused()) return answer;
    WriteRefusal(console, refusal);
    console.Write("\n");
  }
}

std::string AskPasswordTwice(Console& console, const TPasswordQuestion& question) {
  TEchoOff echoOff(console);
  for (;;) {
    if (question.EmptyLineBeforePrompt) WriteLine(console, "");
    std::string password = Ask(console, question.Prompt);
    // The zero byte is looked for before the length, so a short password holding one is told about
    // the byte, not the length.
    if (password.find('\0') != std::string::npos) {
      WriteLine(console, ZeroBytePasswordText);
      continue;
    }
    if (password.size() < question.MinLength) {
      WriteLine(console, question.TooShortText);
      continue;
    }
    if (question.Check != nullptr) {
      if (const TRefusal refusal = question.Check(password); refusal.Refused()) {
        WriteRefusal(console, refusal);
        continue;
      }
    }
    if (question.EmptyLineBeforeConfirmation) WriteLine(console, "");
    if (Ask(console, "Confirm the password: ") != password) {
      WriteLine(console, "The specified passwords do not match.");
      if (question.EmptyLineAfterMismatch) WriteLine(console, "");
      continue;
    }
    return password;
  }
}

std::string WrapParagraph(std::string_view text) {
  std::string wrapped;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.size();
    bool endsWithLineEnd = false;
    char openQuote = 0;
    for (size_t pos = start; pos < text.size(); ++pos) {
      const char c = text[pos];
      // Inside quotes neither blanks nor line ends count, so a quoted text stays on one line; a
      // quote left open runs to the end of the text.
      if (openQuote != 0) {
        if (c == openQuote) openQuote = 0;
        continue;
      }
      if (IsQuote(c)) {
        openQuote = c;
      } else if (IsLineEnd(c)) {
        end = pos + 1;
        // A '\r' with its '\n' is one line end; left for the next round, the '\n' would make an
        // empty line.
        if (c == '\r' && end < text.size() && text[end] == '\n') ++end;
        endsWithLineEnd = true;
        break;
      } else if (IsBreakChar(c) && pos - start + 1 >= FirstBreakColumn) {
        // With start at 0, a blank at pos 74 is column 75 and is passed over; one at pos 75 is
        // column 76, ends the line and stays as its last character.
        end = pos + 1;
        break;
      }
    }
    wrapped.append(text.substr(start, end - start));
    if (!endsWithLineEnd) wrapped += '\n';
    start = end;
  }
  return wrapped;
}
