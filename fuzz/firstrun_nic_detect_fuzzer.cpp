// Card detection from a chip table and a PCI device list: the lines split without losing or
// inventing text, the device ids are the ones a plain word-by-word reading finds, the one-pass
// lookup answers each id as the first-match search over the lines does, and the scan finds, in
// the kernel's order, exactly the devices that reading and that search find.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "nic_detect.h"

namespace {

bool IsLineEnd(char c) { return c == '\n' || c == '\r'; }
bool IsStripped(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void CheckSplit(std::string_view text, const std::vector<std::string>& lines) {
  std::string joined;
  for (const std::string& line : lines) {
    for (char c : line) Check(!IsLineEnd(c), "a split line holds no line end");
    joined += line;
  }
  std::string withoutEnds;
  size_t ends = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (!IsLineEnd(text[i])) {
      withoutEnds += text[i];
      continue;
    }
    ++ends;
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  Check(joined == withoutEnds, "the lines are the text without its line ends");
  const size_t unterminated = !text.empty() && !IsLineEnd(text.back()) ? 1 : 0;
  Check(lines.size() == ends + unterminated, "one line per line end, and one for an open tail");
}

// The same reading with the standard stream: whitespace-separated words, the second one's first
// eight characters form the id.
std::vector<std::string> ReferenceIds(std::string_view pciDevices) {
  std::vector<std::string> ids;
  size_t start = 0;
  while (start < pciDevices.size()) {
    size_t end = pciDevices.find('\n', start);
    if (end == std::string_view::npos) end = pciDevices.size();
    std::istringstream words{std::string(pciDevices.substr(start, end - start))};
    start = end + 1;
    std::string slot, word;
    if (!(words >> slot >> word) || word.size() < 8) continue;
    ids.push_back(word.substr(0, 4) + ":" + word.substr(4, 4));
  }
  return ids;
}

std::string Flipped(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider provider(data, size);
  const std::string nicText = provider.ConsumeRandomLengthString();
  const std::string pciDevices = provider.ConsumeRemainingBytesAsString();

  const std::vector<std::string> nicList = SplitLines(nicText);
  CheckSplit(nicText, nicList);

  const std::vector<std::string> pciIds = ParsePciDeviceIds(pciDevices);
  Check(pciIds == ReferenceIds(pciDevices), "the device ids are the second words' first eight");
  // Ids to look up: the devices', and every line's own as written, with the letters' case turned
  // and with blanks around it, so that most of them match somewhere.
  std::vector<std::string> keys = pciIds;
  for (const std::string& line : nicList) {
    const std::string id = line.substr(0, 9);
    keys.insert(keys.end(), {id, Flipped(id), " " + id + "\t"});
  }
  const std::vector<std::string> drivers = LookupNicDrivers(nicText, keys);
  Check(drivers.size() == keys.size(), "one driver for each id looked up");
  for (size_t i = 0; i < keys.size() && i < drivers.size(); ++i) {
    Check(drivers[i] == LookupNicDriver(nicList, keys[i]),
          "the one-pass lookup gives the first matching line's driver");
  }

  DetectedNics expected;
  for (const std::string& id : pciIds) {
    std::string driver = LookupNicDriver(nicList, id);
    if (!driver.empty()) expected.push_back(driver);
  }
  DetectedNics nics;
  ScanPciDevicesText(pciDevices, nicText, nics);
  Check(nics == expected, "the scan finds the known devices in the kernel's order");
  for (const std::string& driver : nics) {
    Check(!driver.empty(), "a detected card has a driver");
    Check(!IsStripped(driver.front()) && !IsStripped(driver.back()), "a driver name is stripped");
  }
  return 0;
}
