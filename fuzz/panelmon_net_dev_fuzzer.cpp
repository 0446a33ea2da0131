// /proc/net/dev text: a line written the way the kernel writes it reads back exactly, also after
// any text (a later line of a name wins); a name that is not there leaves the reading untouched;
// the device list has one entry per line that names an "eth" or "ppp0" interface.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "stats/ifstats.h"
#include "stats/net_devices.h"

namespace {

bool IsTrimmed(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

bool SameCounters(const TIfCounters& a, const TIfCounters& b) {
  return a.RxBytes == b.RxBytes && a.TxBytes == b.TxBytes && a.RxPackets == b.RxPackets &&
         a.TxPackets == b.TxPackets && a.Seconds == b.Seconds && a.Millis == b.Millis;
}

// An interface name as the kernel could list it: no colon, no line end, no blanks around it.
std::string InterfaceName(FuzzedDataProvider& provider) {
  std::string name = provider.ConsumeRandomLengthString(20);
  std::erase_if(name, [](char c) { return c == ':' || c == '\n'; });
  while (!name.empty() && IsTrimmed(name.front())) name.erase(0, 1);
  while (!name.empty() && IsTrimmed(name.back())) name.pop_back();
  return name;
}

size_t Qualifying(std::string_view text) {
  size_t count = 0;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.find("eth") != std::string_view::npos || line.find("ppp0") != std::string_view::npos)
      ++count;
  }
  return count;
}

void CheckDeviceList(std::string_view text) {
  const std::vector<std::string> devices = SelectNetDevices(text);
  Check(devices.size() == Qualifying(text), "one device per eth or ppp0 line");
  for (const std::string& device : devices) {
    Check(device.find_first_of(":\n") == std::string::npos, "a device name has no colon");
    Check(device.empty() || (!IsTrimmed(device.front()) && !IsTrimmed(device.back())),
          "a device name is trimmed");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider provider(data, size);
  const std::string name = InterfaceName(provider);
  std::array<int64_t, 16> numbers{};
  for (int64_t& number : numbers) number = provider.ConsumeIntegral<int64_t>();
  const bool blankAfterColon = provider.ConsumeBool();
  const std::string text = provider.ConsumeRemainingBytesAsString();

  const TIfCounters untouched{-1, -2, -3, -4, 5, 6};
  TIfCounters reading = untouched;
  if (!ParseIfCounters(text, name, reading)) {
    Check(SameCounters(reading, untouched), "a name that is not found leaves the reading alone");
  }
  Check(reading.Seconds == untouched.Seconds && reading.Millis == untouched.Millis,
        "parsing leaves the stamp alone");
  CheckDeviceList(text);

  std::string line = "  " + name + (blankAfterColon ? ": " : ":");
  for (size_t i = 0; i < numbers.size(); ++i) {
    line += (i == 0 ? "" : (i % 3 == 0 ? "    " : " ")) + std::to_string(numbers[i]);
  }
  const std::string withLine = text + "\n" + line + "\n";
  TIfCounters parsed = untouched;
  Check(ParseIfCounters(withLine, name, parsed), "a well-formed line is found");
  Check(parsed.RxBytes == numbers[0] && parsed.RxPackets == numbers[1] &&
            parsed.TxBytes == numbers[8] && parsed.TxPackets == numbers[9],
        "the counters are the 1st, 2nd, 9th and 10th numbers");
  const std::vector<std::string> devices = SelectNetDevices(withLine);
  if (name.find("eth") != std::string::npos || name.find("ppp0") != std::string::npos) {
    Check(!devices.empty() && devices.back() == name, "the listed name is the line's name");
  }
  return 0;
}
