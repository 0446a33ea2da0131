// The configuration's parser on any bytes: never a crash; every error names a line of the file
// (or the whole file) with a short printable reason that cannot carry the line's value; the
// settings it gives are consistent on their own (formatted and read again they are the same,
// without error), and formatting is a fixpoint.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config_format.h"
#include "fuzz_check.h"

namespace {

std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const TConfigParse parsed = ParseConfig(bytes);
  const std::vector<std::string_view> lines = SplitLines(bytes);

  for (const TConfigError& error : parsed.Errors) {
    Check(error.Line <= lines.size(), "an error names a line of the file");
    Check(!error.Reason.empty(), "an error has a reason");
    const std::string message = FormatConfigError(error);
    Check(message.rfind(
              error.Line == 0 ? "config: " : "config:" + std::to_string(error.Line) + ": ", 0) == 0,
          "the message begins with its place");
    if (error.Line == 0) continue;
    // A reason is one of a few fixed texts: short whatever the line held, so that no value (a
    // password or a hash may be one) is ever echoed in it.
    Check(error.Reason.size() <= 80, "a reason is short");
    for (char c : error.Reason) {
      const auto code = static_cast<unsigned char>(c);
      Check(code >= 0x20 && code < 0x7f, "an error is printable text");
    }
  }
  if (parsed.Refused) {
    Check(parsed.Settings == TConfigSettings{}, "a refused file gives no settings");
    Check(!parsed.Errors.empty(), "a refused file says why");
    return 0;
  }

  const std::string formatted = FormatConfig(parsed.Settings);
  const TConfigParse again = ParseConfig(formatted);
  Check(again.Ok(), "the settings of the good lines read back without error");
  Check(again.Settings == parsed.Settings, "parse, format, parse is a fixpoint");
  Check(FormatConfig(again.Settings) == formatted, "formatting is stable");
  return 0;
}
