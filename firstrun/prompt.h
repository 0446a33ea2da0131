#pragma once

#include <string>
#include <string_view>

#include "console.h"
#include "questions.h"
#include "validation.h"

/// Asks until IsValidInput(answer, kind, true) holds and returns the answer as typed. A rejection
/// writes errorText (or "Valid input is required." when it is empty) as a line, then an empty line.
std::string PromptValid(Console& console, std::string_view prompt, InputKind kind,
                        std::string_view errorText);

/// Writes a refusal at the console: its message as a line, then its reason as a sentence of its
/// own when it has one.
void WriteRefusal(Console& console, const TRefusal& refusal);

/// Asks until rule accepts the answer and returns it as typed. A refusal writes WriteRefusal's
/// lines, then an empty line.
std::string PromptChecked(Console& console, std::string_view prompt, const TAnswerRule& rule);

/// The texts and empty lines of one ask-a-password-twice question.
struct TPasswordQuestion {
  std::string_view Prompt;
  size_t MinLength = 1;
  std::string_view TooShortText;  ///< written as a line when the answer is shorter than MinLength
  bool EmptyLineBeforePrompt = false;
  bool EmptyLineBeforeConfirmation = false;
  bool EmptyLineAfterMismatch = false;
  /// A further rule of the password, or null.
  TRefusal (*Check)(std::string_view password) = nullptr;
};

/// Asks question.Prompt, then "Confirm the password: ", with echo off throughout (and back on every
/// way out), until the answer is long enough, holds no zero byte (ZeroBytePasswordText) and the
/// confirmation equals it; a differing confirmation writes "The specified passwords do not
/// match." and asks both again.
std::string AskPasswordTwice(Console& console, const TPasswordQuestion& question);

/// Cuts text into console lines: a line ends right after the first blank, hyphen or tab at
/// position 76 or later of the remaining text. Returns the lines, each followed by "\n".
std::string WrapParagraph(std::string_view text);
