// What the status page makes of any configuration bytes: the lines it shows never carry a hash
// or the PPPoE password (each such line stands with the mask in their place), the errors
// are located, and the JSON text of any bytes is one string with nothing raw that
// could end it or open markup.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config_format.h"
#include "fuzz_check.h"
#include "json_text.h"
#include "running_config.h"

namespace {

std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  size_t pos = 0;
  while (pos < line.size()) {
    while (pos < line.size() && line[pos] == ' ') ++pos;
    size_t end = pos;
    while (end < line.size() && line[end] != ' ') ++end;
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
      Check(i + 5 < inner.size() + 1 && inner[i + 1] == 'u', "escapes are \\u");
      i += 5;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  TRunningConfig config = ReadRunningConfig(text);
  const TConfigSettings& settings = ParseConfig(text).Settings;
  CheckJson(config.HostName);
  for (const std::string& line : config.Shown) {
    std::vector<std::string_view> w = Words(line);
    Check(!w.empty(), "no empty line shown");
    if (w[0] == "password") {
      Check(w.size() == 4 && w[2] == kSecretMask && w[3] == "encrypted",
            "a password line shows the mask");
    }
    if (w[0] == "pppoe") {
      Check(w.size() >= 4 && w.back() == kSecretMask, "a pppoe line ends in the mask");
      Check(settings.Pppoe.has_value(), "a pppoe line of a pppoe setting");
      Check(line == "pppoe user " + settings.Pppoe->User + " " + std::string(kSecretMask),
            "a pppoe line shows the user only");
    }
    CheckJson(line);
  }
  // The errors go to the log and the page as they are: located, and safe as JSON.
  for (const std::string& error : config.Errors) {
    Check(error.rfind("config:", 0) == 0, "errors are located");
    CheckJson(error);
  }
  if (config.Admin) Check(config.Admin->Contains(config.Admin->Network), "a range holds its own");
  return 0;
}
