#pragma once

#include <string>

/// Reads the answers file at path into text. Empty on success; otherwise the one line that says
/// why it cannot be used (unreadable, not a regular file, too large, not text), naming the path
/// and never any of its content. A file larger than the limit is not read past it.
std::string ReadAnswersFile(const std::string& path, std::string& text);
