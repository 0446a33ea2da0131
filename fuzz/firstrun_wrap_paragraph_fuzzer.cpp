// Paragraph wrapping loses and invents nothing: the result is the text with line feeds put in.
// For plain prose (no quotes, no line ends, like the interview's texts) every line but the last
// is at least 76 characters and ends at the first blank, hyphen or tab from column 76 on.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "prompt.h"

namespace {

constexpr size_t kFirstBreak = 76;

bool IsBreak(char c) { return c == ' ' || c == '-' || c == '\t'; }

void CheckOnlyLineFeedsAdded(std::string_view text, std::string_view wrapped) {
  size_t at = 0;
  for (char c : wrapped) {
    if (at < text.size() && c == text[at]) {
      ++at;
    } else {
      Check(c == '\n', "only line feeds are added");
    }
  }
  Check(at == text.size(), "every character of the text is kept, in order");
  if (text.empty()) {
    Check(wrapped.empty(), "an empty text gives nothing");
  } else {
    Check(wrapped.back() == '\n' || wrapped.back() == '\r', "the last line is ended");
  }
  Check(wrapped.size() - text.size() <= text.size() / kFirstBreak + 1, "no more lines than cuts");
}

void CheckProseLines(std::string_view text, std::string_view wrapped) {
  if (text.find_first_of("'\"\r\n") != std::string_view::npos || text.empty()) return;
  std::vector<std::string_view> lines;
  while (!wrapped.empty()) {
    const size_t end = wrapped.find('\n');
    Check(end != std::string_view::npos, "every line ends in a line feed");
    lines.push_back(wrapped.substr(0, end));
    wrapped.remove_prefix(end + 1);
  }
  for (size_t n = 0; n < lines.size(); ++n) {
    const std::string_view line = lines[n];
    const bool last = n + 1 == lines.size();
    Check(!line.empty(), "no empty line");
    for (size_t i = kFirstBreak - 1; i + 1 < line.size(); ++i) {
      Check(!IsBreak(line[i]), "a line ends at its first break from column 76 on");
    }
    if (!last) {
      Check(line.size() >= kFirstBreak, "a cut line is at least 76 characters");
      Check(IsBreak(line.back()), "a cut line ends in its break character");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string wrapped = WrapParagraph(text);
  CheckOnlyLineFeedsAdded(text, wrapped);
  CheckProseLines(text, wrapped);
  return 0;
}
