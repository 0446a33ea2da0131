#pragma once

#include <string>
#include <string_view>

#include "console.h"
#include "validation.h"

/// Asks until IsValidInput(answer, kind, true) holds and returns the answer as typed. A rejection
/// writes errorText (or "Valid input is required." when it is empty) as a line, then an empty line.
std::string PromptValid(Console& console, std::string_view prompt, InputKind kind,
                        std::string_view errorText);

/// Cuts text into console lines: a line ends right after the first blank, hyphen or tab at
/// position 76 or later of the remaining text. Returns the lines, each followed by "\n".
std::string WrapParagraph(std::string_view text);
