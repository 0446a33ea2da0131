#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "answers.h"

// The answers file: one answer a line, "KEY VALUE" (the value is everything after the one blank or
// tab behind the key, taken as it stands), "#" comment lines and blank lines. Every value goes
// through the interview's own checks (questions.h), with the interview's cross-answer rules.

/// The largest answers file read: a whole interview takes a few hundred bytes.
inline constexpr size_t MaxAnswersFileSize = 65536;

/// The longest value: what the console's line reader takes for one answer.
inline constexpr size_t MaxAnswerLength = 255;

/// One refused line or question. Line 0: a question the file does not answer at all.
struct TAnswerError {
  size_t Line = 0;
  std::string Key;  ///< empty when the line has no key to name
  std::string Reason;
};

/// What a file gives for the cards detected, and what it gets wrong. Given holds only the answers
/// that were accepted; Errors is empty when every question has one and nothing else is amiss.
struct TAnswersCheck {
  TGivenAnswers Given;
  std::vector<TAnswerError> Errors;  ///< in the order of their lines, the unanswered ones last
};

/// What is wrong with the file as a whole (a zero byte, too large), or empty. Such a file is not
/// read line by line at all.
std::string CheckAnswersFileShape(std::string_view text);

/// Reads and checks the text of an answers file against the detected cards. Never echoes a value:
/// the reasons name keys and the interview's messages only.
TAnswersCheck CheckAnswersText(std::string_view text, const DetectedNics& nics);

/// "FILE:LINE: KEY: reason", or "FILE: KEY: reason" for a question without a line.
std::string FormatAnswerError(std::string_view fileName, const TAnswerError& error);

/// The answers file that replays an interview: answers must hold the administrator's hash (as
/// WriteConfiguration leaves it) and the cards' answers as the interview gave them. The date and
/// time are not in it: a replay leaves the clock alone.
std::vector<std::string> BuildAnswersRecordLines(const SetupAnswers& answers,
                                                 const DetectedNics& nics);
