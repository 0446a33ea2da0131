// The status page's own reading of outside text: the configuration (its settings, its masked
// lines, the administration address) and the JSON strings made of what it holds. No secret of a
// password or pppoe line is ever shown; every masked line comes from one line of the text; the
// JSON text of any bytes is one string with nothing raw that could end it or open markup.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "json_text.h"
#include "running_config.h"

namespace {

std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  size_t pos = 0;
  while (pos < line.size()) {
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    size_t end = pos;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
    if (end > pos) words.push_back(line.substr(pos, end - pos));
    pos = end;
  }
  return words;
}

void CheckJson(std::string_view text) {
  std::string json;
  AppendJsonString(json, text);
  Check(json.size() >= 2 && json.front() == '"' && json.back() == '"', "json is one string");
  std::string_view inner(json.data() + 1, json.size() - 2);
  for (size_t i = 0; i < inner.size(); ++i) {
    const auto c = static_cast<unsigned char>(inner[i]);
    Check(c >= 0x20 && c != '"' && c != '<' && c != '>' && c != '&', "nothing raw in json");
    if (c == '\\') {
      Check(i + 1 < inner.size() && inner[i + 1] == 'u', "escapes are \\u");
      i += 5;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  TRunningConfig config = ParseRunningConfig(text);
  CheckJson(config.HostName);
  CheckJson(config.AdminHash);

  std::vector<std::string> shown = MaskedConfigLines(text);
  std::string_view rest = text;
  size_t lines = 0;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    std::vector<std::string_view> w = Words(line);
    if (w.empty()) continue;
    Check(lines < shown.size(), "one shown line per line");
    const std::string& masked = shown[lines++];
    if (w[0] == "password" && w.size() >= 3) {
      std::string expected = "password " + std::string(w[1]) + " ********";
      if (w.size() >= 4 && w[3] == "encrypted") expected += " encrypted";
      Check(masked == expected, "a password line shows its name only");
    }
    if (w[0] == "pppoe" && w.size() >= 4)
      Check(masked == "pppoe " + std::string(w[1]) + " " + std::string(w[2]) + " ********",
            "a pppoe line shows its user only");
    CheckJson(masked);
  }
  Check(lines == shown.size(), "no line made up");

  std::optional<TAddressRange> range = ParseAddressRange(text.substr(0, 40));
  if (range) {
    Check(range->Contains(range->Network), "a range holds its own network");
    const uint32_t mask = range->Mask;
    Check((~mask & (~mask + 1)) == 0, "masks are contiguous");
  }
  return 0;
}
