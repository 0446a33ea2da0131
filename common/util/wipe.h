#pragma once

#include <string.h>

#include <string>
#include <vector>

// Plain-text secrets end up in these buffers; they are zeroed before the memory goes back.

inline void Wipe(std::string& text) {
  explicit_bzero(text.data(), text.size());
  text.clear();
}

inline void Wipe(std::vector<std::string>& lines) {
  for (std::string& line : lines) Wipe(line);
  lines.clear();
}

/// Lines that are wiped when they go.
struct TWipedLines {
  std::vector<std::string> Lines;
  ~TWipedLines() { Wipe(Lines); }
};

/// Text that is wiped when it goes.
struct TWipedText {
  std::string Text;
  ~TWipedText() { Wipe(Text); }
};
