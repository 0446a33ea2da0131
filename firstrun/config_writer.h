#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "answers.h"

// The lines of the configuration file and of the update-account file, from the answers (pure).

/// The configuration file's lines, from the answers (the cards' ones for the detected nics) and
/// the administrator hash. With maskPppoePassword the PPPoE password is shown as eight asterisks
/// (for the console display).
std::vector<std::string> BuildConfigLines(const SetupAnswers& answers, std::string_view adminHash,
                                          const DetectedNics& nics, bool maskPppoePassword = false);

/// The two lines of the update-account file.
std::vector<std::string> BuildUpdateAccountLines(const SetupAnswers& answers);
