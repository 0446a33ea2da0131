#include "nic_detect.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "util/file_io.h"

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
  std::string upper(Strip(text));
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

// An id upper-cased and stripped, held in two words without allocating: the chip table has tens
// of thousands of lines and every one is keyed, so keys compare and hash as integers. A line's id
// is its first IdLength characters; a device's key longer than that (after stripping) can match
// no line.
class TIdKey {
 public:
  static TIdKey OfLine(std::string_view line) {
    // Nearly every table line has a full id with nothing to strip: its first eight characters
    // are then upper-cased as one word.
    if (line.size() >= IdLength && !IsStripped(line[0]) && !IsStripped(line[IdLength - 1])) {
      uint64_t head = 0;
      std::memcpy(&head, line.data(), sizeof head);
      return TIdKey(UpperAsciiLetters(head), line[IdLength - 1]);
    }
    return TIdKey(Strip(line.substr(0, IdLength)));
  }
  static TIdKey OfPciId(std::string_view pciId) {
    pciId = Strip(pciId);
    if (pciId.size() > IdLength) return TIdKey();
    return TIdKey(pciId);
  }

  bool CanMatch() const { return (Tail_ & kUnmatchable) == 0; }
  bool operator==(const TIdKey& other) const {
    return Head_ == other.Head_ && Tail_ == other.Tail_ && CanMatch();
  }
  uint64_t Hash() const {
    const uint64_t mixed = (Head_ ^ (Tail_ * 0x9E3779B97F4A7C15ull)) * 0xBF58476D1CE4E5B9ull;
    return mixed ^ (mixed >> 31);
  }

 private:
  static constexpr uint64_t kUnmatchable = 1ull << 16;

  TIdKey() : Tail_(kUnmatchable) {}
  TIdKey(uint64_t upperHead, char last)
      : Head_(upperHead), Tail_(Upper(last) | static_cast<uint64_t>(IdLength) << 8) {}
  explicit TIdKey(std::string_view stripped) : Tail_(static_cast<uint64_t>(stripped.size()) << 8) {
    char head[8] = {};
    for (size_t i = 0; i < stripped.size() && i < 8; ++i)
      head[i] = static_cast<char>(Upper(stripped[i]));
    std::memcpy(&Head_, head, sizeof Head_);
    if (stripped.size() == IdLength) Tail_ |= Upper(stripped[IdLength - 1]);
  }

  static uint64_t Upper(char c) {
    return static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  }

  // The letters a to z of eight characters in one word, in upper case; every other byte stays.
  static uint64_t UpperAsciiLetters(uint64_t word) {
    constexpr uint64_t ones = 0x0101010101010101ull;
    constexpr uint64_t highBits = 0x8080808080808080ull;
    const uint64_t low7 = word & ~highBits;
    const uint64_t atLeastA = low7 + (0x80 - 'a') * ones;
    const uint64_t aboveZ = low7 + (0x80 - 'z' - 1) * ones;
    const uint64_t lower = atLeastA & ~aboveZ & ~word & highBits;
    return word ^ (lower >> 2);
  }

  // The first eight characters (the first in the lowest byte), then the ninth with the length
  // above it.
  uint64_t Head_ = 0;
  uint64_t Tail_ = 0;
};

// The devices' keys, for one probe per chip-table line. Open addressing over a table at least eight
// times the number of keys, so that a line no device has (nearly every line) mostly meets an empty
// slot at once.
class TDeviceIndex {
 public:
  explicit TDeviceIndex(const std::vector<std::string>& pciIds) {
    size_t slots = 64;
    while (slots < 8 * pciIds.size()) slots *= 2;
    Slots_.assign(slots, kEmpty);
    for (size_t device = 0; device < pciIds.size(); ++device) {
      const TIdKey key = TIdKey::OfPciId(pciIds[device]);
      if (!key.CanMatch()) continue;
      size_t slot = Find(key);
      if (Slots_[slot] == kEmpty) {
        Slots_[slot] = Keys_.size();
        Keys_.push_back({key, {}});
        ++Unmatched_;
      }
      Keys_[Slots_[slot]].Devices.push_back(device);
    }
  }

  /// The devices whose key is the line's id, the first time a line has it; null otherwise.
  const std::vector<size_t>* Match(std::string_view line) {
    const TIdKey id = TIdKey::OfLine(line);
    const size_t slot = Find(id);
    if (Slots_[slot] == kEmpty) return nullptr;
    TEntry& entry = Keys_[Slots_[slot]];
    if (entry.Matched) return nullptr;
    entry.Matched = true;
    --Unmatched_;
    return &entry.Devices;
  }

  bool AllMatched() const { return Unmatched_ == 0; }

 private:
  static constexpr size_t kEmpty = static_cast<size_t>(-1);
  struct TEntry {
    TIdKey Key;
    std::vector<size_t> Devices;
    bool Matched = false;
  };

  // The slot holding key, or the empty slot where it would go.
  size_t Find(const TIdKey& key) const {
    const size_t mask = Slots_.size() - 1;
    for (size_t slot = key.Hash() & mask;; slot = (slot + 1) & mask) {
      if (Slots_[slot] == kEmpty || Keys_[Slots_[slot]].Key == key) return slot;
    }
  }

  std::vector<size_t> Slots_;
  std::vector<TEntry> Keys_;
  size_t Unmatched_ = 0;
};

std::string LineDriver(std::string_view line) {
  return line.size() > IdLength ? std::string(Strip(line.substr(IdLength))) : std::string();
}

// Lines of a text, each ending at a line feed, a carriage return or both.
class TLineReader {
 public:
  explicit TLineReader(std::string_view text)
      : Text_(text), CarriageReturns_(text.find('\r') != std::string_view::npos) {}

  /// The next line, without its line end; false at the end of the text.
  bool Next(std::string_view& line) {
    if (Pos_ >= Text_.size()) return false;
    // memchr scans far faster than a loop of two comparisons, and most tables hold no carriage
    // return at all.
    const char* begin = Text_.data() + Pos_;
    const size_t rest = Text_.size() - Pos_;
    const void* lineFeed = std::memchr(begin, '\n', rest);
    size_t length = lineFeed == nullptr ? rest : static_cast<const char*>(lineFeed) - begin;
    if (CarriageReturns_) {
      if (const void* cr = std::memchr(begin, '\r', length)) {
        length = static_cast<const char*>(cr) - begin;
      }
    }
    line = Text_.substr(Pos_, length);
    size_t end = Pos_ + length;
    if (end + 1 < Text_.size() && Text_[end] == '\r' && Text_[end + 1] == '\n') ++end;
    Pos_ = end + 1;
    return true;
  }

 private:
  std::string_view Text_;
  bool CarriageReturns_;
  size_t Pos_ = 0;
};

// The next whitespace-separated word of text from pos on; empty at the end.
std::string_view NextWord(std::string_view text, size_t& pos) {
  while (pos < text.size() && IsWordSeparator(text[pos])) ++pos;
  const size_t start = pos;
  while (pos < text.size() && !IsWordSeparator(text[pos])) ++pos;
  return text.substr(start, pos - start);
}

}  // namespace

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  TLineReader reader(text);
  std::string_view line;
  while (reader.Next(line)) lines.emplace_back(line);
  return lines;
}

// The rule itself, line by line with plain strings; LookupNicDrivers is its fast form and is
// tested against it.
std::string LookupNicDriver(const std::vector<std::string>& nicList, std::string_view pciId) {
  const std::string key = UpperStripped(pciId);
  for (const std::string& line : nicList) {
    if (UpperStripped(std::string_view(line).substr(0, IdLength)) == key) return LineDriver(line);
  }
  return std::string();
}

std::vector<std::string> LookupNicDrivers(std::string_view nicListText,
                                          const std::vector<std::string>& pciIds) {
  // The few devices are indexed, not the table, and the table is read once.
  TDeviceIndex index(pciIds);
  std::vector<std::string> drivers(pciIds.size());
  TLineReader reader(nicListText);
  std::string_view line;
  while (!index.AllMatched() && reader.Next(line)) {
    // The first matching line decides, even with no driver on it.
    if (const std::vector<size_t>* devices = index.Match(line)) {
      const std::string driver = LineDriver(line);
      for (size_t device : *devices) drivers[device] = driver;
    }
  }
  return drivers;
}

std::vector<TPciDevice> ParsePciDevices(std::string_view pciDevices) {
  std::vector<TPciDevice> devices;
  size_t lineStart = 0;
  while (lineStart < pciDevices.size()) {
    size_t lineEnd = pciDevices.find('\n', lineStart);
    if (lineEnd == std::string_view::npos) lineEnd = pciDevices.size();
    const std::string_view line = pciDevices.substr(lineStart, lineEnd - lineStart);
    lineStart = lineEnd + 1;

    size_t pos = 0;
    const std::string_view slot = NextWord(line, pos);
    const std::string_view word = NextWord(line, pos);
    if (slot.empty() || word.size() < MinDeviceWordLength) continue;
    std::string pciId;
    pciId.reserve(IdLength);
    pciId.append(word.substr(0, 4)).append(":").append(word.substr(4, 4));
    devices.push_back({std::string(slot), std::move(pciId)});
  }
  return devices;
}

std::vector<std::string> ParsePciDeviceIds(std::string_view pciDevices) {
  std::vector<std::string> ids;
  for (TPciDevice& device : ParsePciDevices(pciDevices)) ids.push_back(std::move(device.Id));
  return ids;
}

void ScanPciDevicesText(std::string_view pciDevices, std::string_view nicListText,
                        DetectedNics& nics) {
  for (std::string& driver : LookupNicDrivers(nicListText, ParsePciDeviceIds(pciDevices))) {
    if (!driver.empty()) nics.push_back(std::move(driver));
  }
}

bool DetectNics(Console& console, const TPaths& paths, DetectedNics& nics) {
  std::string nicListText;
  if (!TryReadWholeFile(paths.NicListPath, nicListText)) {
    const int error = errno;
    console.Write("\n");
    WriteLine(console, std::string(LoadFailure) + paths.NicListPath + ": " + std::strerror(error));
    return false;
  }
  std::string pciDevices;
  if (!TryReadWholeFile(paths.PciDevicesPath, pciDevices)) return false;
  ScanPciDevicesText(pciDevices, nicListText, nics);
  return true;
}
