#include "nic_detect.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr size_t IdLength = 9;
constexpr size_t MinDeviceWordLength = 8;
constexpr std::string_view LoadFailure = "PCISCAN: Unable to load device list - ";

bool IsStripped(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsWordSeparator(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view Strip(std::string_view text) {
  while (!text.empty() && IsStripped(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsStripped(text.back())) text.remove_suffix(1);
  return text;
}

std::string UpperStripped(std::string_view text) {
  std::string key(Strip(text));
  for (char& c : key) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return key;
}

std::string LineId(std::string_view line) { return UpperStripped(line.substr(0, IdLength)); }

std::string LineDriver(std::string_view line) {
  return line.size() > IdLength ? std::string(Strip(line.substr(IdLength))) : std::string();
}

// The next whitespace-separated word of text from pos on; empty at the end.
std::string_view NextWord(std::string_view text, size_t& pos) {
  while (pos < text.size() && IsWordSeparator(text[pos])) ++pos;
  const size_t start = pos;
  while (pos < text.size() && !IsWordSeparator(text[pos])) ++pos;
  return text.substr(start, pos - start);
}

// /proc files report no size, so this reads to the end rather than trusting fstat. On failure
// it returns false with errno set.
bool ReadWholeFile(const std::string& path, std::string& content) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  content.clear();
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      errno = error;
      return false;
    }
    if (got == 0) break;
    content.append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  return true;
}

}  // namespace

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = start;
    while (end < text.size() && text[end] != '\n' && text[end] != '\r') ++end;
    lines.emplace_back(text.substr(start, end - start));
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') {
      ++end;
    }
    start = end + 1;
  }
  return lines;
}

std::string LookupNicDriver(const std::vector<std::string>& nicList, std::string_view pciId) {
  const std::string key = UpperStripped(pciId);
  for (const std::string& line : nicList) {
    if (LineId(line) == key) return LineDriver(line);
  }
  return std::string();
}

TNicTable::TNicTable(const std::vector<std::string>& nicList) {
  Drivers_.reserve(nicList.size());
  // emplace keeps the entry already there, so the first line for an id wins, an empty driver
  // included.
  for (const std::string& line : nicList) Drivers_.emplace(LineId(line), LineDriver(line));
}

std::string TNicTable::Lookup(std::string_view pciId) const {
  const auto found = Drivers_.find(UpperStripped(pciId));
  return found == Drivers_.end() ? std::string() : found->second;
}

void ScanPciDevicesText(std::string_view pciDevices, const TNicTable& table, DetectedNics& nics) {
  size_t lineStart = 0;
  while (lineStart < pciDevices.size()) {
    size_t lineEnd = pciDevices.find('\n', lineStart);
    if (lineEnd == std::string_view::npos) lineEnd = pciDevices.size();
    const std::string_view line = pciDevices.substr(lineStart, lineEnd - lineStart);
    lineStart = lineEnd + 1;

    size_t pos = 0;
    const std::string_view slot = NextWord(line, pos);
    const std::string_view ids = NextWord(line, pos);
    if (slot.empty() || ids.size() < MinDeviceWordLength) continue;
    std::string pciId;
    pciId.reserve(IdLength);
    pciId.append(ids.substr(0, 4)).append(":").append(ids.substr(4, 4));
    std::string driver = table.Lookup(pciId);
    if (!driver.empty()) nics.push_back(std::move(driver));
  }
}

bool DetectNics(Console& console, const TPaths& paths, DetectedNics& nics) {
  std::string nicListText;
  if (!ReadWholeFile(paths.NicListPath, nicListText)) {
    const int error = errno;
    console.Write("\n");
    WriteLine(console, std::string(LoadFailure) + paths.NicListPath + ": " + std::strerror(error));
    return false;
  }
  std::string pciDevices;
  if (!ReadWholeFile(paths.PciDevicesPath, pciDevices)) return false;
  const TNicTable table(SplitLines(nicListText));
  ScanPciDevicesText(pciDevices, table, nics);
  return true;
}
