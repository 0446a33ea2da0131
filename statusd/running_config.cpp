#include "running_config.h"

#include <charconv>

#include "stats/text_scan.h"

namespace {

constexpr std::string_view kMask = "********";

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

std::string Join(const std::vector<std::string_view>& words) {
  std::string line;
  for (std::string_view word : words) {
    if (!line.empty()) line += ' ';
    line += word;
  }
  return line;
}

// A contiguous run of ones from the top, as a dotted mask must be.
bool IsContiguousMask(uint32_t mask) { return (~mask & (~mask + 1)) == 0; }

// A keyword of a line whose value must not be shown, whatever form the line has.
bool NamesASecret(std::string_view word) {
  for (std::string_view part : {"pass", "secret", "key"})
    if (word.find(part) != std::string_view::npos) return true;
  return false;
}

}  // namespace

std::optional<uint32_t> ParseIpv4(std::string_view text) {
  uint32_t address = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (text.empty() || text.front() != '.') return std::nullopt;
      text.remove_prefix(1);
    }
    size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    if (digits == 0 || digits > 3) return std::nullopt;
    unsigned value = 0;
    std::from_chars(text.data(), text.data() + digits, value);
    if (value > 255) return std::nullopt;
    address = (address << 8) | value;
    text.remove_prefix(digits);
  }
  if (!text.empty()) return std::nullopt;
  return address;
}

std::optional<TAddressRange> ParseAddressRange(std::string_view text) {
  size_t slash = text.find('/');
  std::optional<uint32_t> network = ParseIpv4(text.substr(0, slash));
  if (!network) return std::nullopt;
  TAddressRange range;
  range.Network = *network;
  if (slash == std::string_view::npos) return range;
  std::string_view mask = text.substr(slash + 1);
  if (mask.find('.') != std::string_view::npos) {
    std::optional<uint32_t> dotted = ParseIpv4(mask);
    if (!dotted || !IsContiguousMask(*dotted)) return std::nullopt;
    range.Mask = *dotted;
    return range;
  }
  unsigned bits = 0;
  auto [end, error] = std::from_chars(mask.data(), mask.data() + mask.size(), bits);
  if (error != std::errc() || end != mask.data() + mask.size() || mask.empty() || bits > 32)
    return std::nullopt;
  range.Mask = bits == 0 ? 0 : 0xffffffffu << (32 - bits);
  return range;
}

TRunningConfig ParseRunningConfig(std::string_view text) {
  TRunningConfig config;
  std::string_view line;
  while (TakeLine(text, line)) {
    std::vector<std::string_view> w = Words(line);
    if (w.empty() || w[0].front() == '#') continue;
    if (w.size() == 2 && w[0] == "hostname") {
      config.HostName = w[1];
    } else if (w.size() == 2 && w[0] == "domain-name") {
      config.DomainName = w[1];
    } else if (w.size() >= 3 && w[0] == "password" && w[1] == "admin") {
      config.AdminHash = w[2];
    } else if (w.size() == 3 && w[0] == "http" && w[1] == "server") {
      config.HttpEnabled = w[2] == "enable";
    } else if (w.size() == 2 && w[0] == "http") {
      config.HttpAddress = w[1];
    } else if (w.size() == 4 && w[0] == "interface" && w[2] == "address") {
      config.Interfaces.emplace_back(w[1], w[3]);
    }
  }
  return config;
}

std::vector<std::string> MaskedConfigLines(std::string_view text) {
  std::vector<std::string> lines;
  std::string_view line;
  while (TakeLine(text, line)) {
    std::vector<std::string_view> w = Words(line);
    if (w.empty()) continue;
    if (w[0] == "password") {
      // "password NAME HASH encrypted": the name stays, everything after it goes.
      if (w.size() >= 3) {
        const bool encrypted = w.size() >= 4 && w[3] == "encrypted";
        w.resize(3);
        w[2] = kMask;
        if (encrypted) w.push_back("encrypted");
      }
    } else if (w[0] == "pppoe") {
      // "pppoe user NAME PASSWORD": a password may hold blanks, so all after the name goes.
      if (w.size() >= 4) {
        w.resize(4);
        w[3] = kMask;
      } else if (w.size() >= 2) {
        w.resize(1);
        w.push_back(kMask);
      }
    } else if (NamesASecret(w[0]) || (w.size() > 2 && NamesASecret(w[1]))) {
      w.resize(1);
      w.push_back(kMask);
    }
    lines.push_back(Join(w));
  }
  return lines;
}
