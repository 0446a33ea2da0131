#include "panel/panel_emulator.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "panel/controller_model.h"
#include "panel/panel_bus.h"
#include "stats/file_io.h"

namespace {

// The panel sits on the first parallel port.
constexpr uint16_t kDataPort = 0x378;
constexpr uint16_t kStatusPort = 0x379;
constexpr uint16_t kControlPort = 0x37A;

// The status byte with no button down: select (bit 4) high, unlike all four pressed values.
constexpr uint8_t kIdleStatus = 0xFF;

uint8_t StatusOf(std::string_view word) {
  constexpr std::string_view kBlank = " \t\r\n\v\f";
  size_t first = word.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return kIdleStatus;
  word = word.substr(first, word.find_last_not_of(kBlank) - first + 1);
  // The status bytes the panel's wiring gives for each button held.
  if (word == "enter") return 0xE7;
  if (word == "escape") return 0xC7;
  if (word == "up") return 0xCF;
  if (word == "down") return 0xEF;
  return kIdleStatus;
}

size_t PutDecimal(char* out, uint64_t value) {
  char digits[20];
  size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  for (size_t i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
  return n;
}

size_t PutHex(char* out, unsigned value, size_t minDigits) {
  constexpr char kHex[] = "0123456789abcdef";
  char digits[8];
  size_t n = 0;
  do {
    digits[n++] = kHex[value & 0xF];
    value >>= 4;
  } while (value > 0 || n < minDigits);
  for (size_t i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
  return n;
}

std::string Reason(int error) { return std::strerror(error); }

bool UpsetOf(std::string_view word, TDisplayController::TUpset& upset) {
  constexpr std::string_view kBlank = " \t\r\n\v\f";
  const size_t first = word.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return false;
  word = word.substr(first, word.find_last_not_of(kBlank) - first + 1);
  if (word == "4bit") {
    upset = TDisplayController::upFourBit;
  } else if (word == "off") {
    upset = TDisplayController::upDisplayOff;
  } else if (word == "shift") {
    upset = TDisplayController::upShift;
  } else if (word == "scribble") {
    upset = TDisplayController::upScribble;
  } else {
    return false;
  }
  return true;
}

}  // namespace

int64_t MonotonicMicros() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}

struct EmulatedPanel::TState {
  TClock Clock = nullptr;
  std::string LcdPath;
  std::string ButtonsPath;
  std::string UpsetPath;
  // "DIR/.lcd." followed, at every write, by the writer's pid and ".tmp".
  std::vector<char> TempPath;
  size_t TempPrefixLength = 0;
  TFileDescriptor TraceFile;

  TPanelBus Bus;

  TDisplayController Controller;
  std::array<char, TDisplayController::kRenderCapacity> Shown{};
  size_t ShownLength = 0;

  bool Publish();
  void Trace(int64_t micros, bool out, uint16_t port, uint8_t value) const;
  void Strobe(uint8_t control, int64_t micros);
  // The buttons file as last read: a status read that finds it unchanged costs one stat().
  ino_t ButtonsInode = 0;
  dev_t ButtonsDevice = 0;
  off_t ButtonsSize = -1;
  timespec ButtonsModified{};
  uint8_t ButtonsStatus = kIdleStatus;

  uint8_t ReadButtons();
  void TakeUpset();
};

// Only a changed display is written: the temporary goes in the same folder so that rename()
// replaces the file in one step.
bool EmulatedPanel::TState::Publish() {
  std::array<char, TDisplayController::kRenderCapacity> next;
  size_t length = Controller.Render(next);
  if (length == ShownLength && std::memcmp(next.data(), Shown.data(), length) == 0) return true;

  char* end = TempPath.data() + TempPrefixLength;
  end += PutDecimal(end, static_cast<uint64_t>(getpid()));
  std::memcpy(end, ".tmp", 5);
  TFileDescriptor file(open(TempPath.data(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!file.IsOpen()) return false;
  bool written = WriteAll(file.Get(), next.data(), length);
  if (!file.Close()) written = false;
  if (!written || rename(TempPath.data(), LcdPath.c_str()) != 0) {
    int error = errno;
    unlink(TempPath.data());
    errno = error;
    return false;
  }
  Shown = next;
  ShownLength = length;
  return true;
}

void EmulatedPanel::TState::Trace(int64_t micros, bool out, uint16_t port, uint8_t value) const {
  if (!TraceFile.IsOpen()) return;
  char line[64];
  size_t n = PutDecimal(line, static_cast<uint64_t>(micros < 0 ? 0 : micros));
  std::memcpy(line + n, out ? " out " : " in ", out ? 5 : 4);
  n += out ? 5 : 4;
  n += PutHex(line + n, port, 1);
  line[n++] = ' ';
  n += PutHex(line + n, value, 2);
  line[n++] = '\n';
  WriteAll(TraceFile.Get(), line, n);
}

void EmulatedPanel::TState::Strobe(uint8_t control, int64_t micros) {
  TPanelBus::TLatched latched;
  if (Bus.WriteControl(control, latched) && Controller.Latch(latched.IsData, latched.Value, micros))
    Publish();
}

// The daemon reads the status register ten times a second for as long as it runs; re-reading the
// file only when it was replaced or rewritten keeps the emulator's share of an idle daemon small.
uint8_t EmulatedPanel::TState::ReadButtons() {
  struct stat info {};
  if (stat(ButtonsPath.c_str(), &info) != 0) {
    ButtonsSize = -1;
    return kIdleStatus;
  }
  if (info.st_ino == ButtonsInode && info.st_dev == ButtonsDevice && info.st_size == ButtonsSize &&
      info.st_mtim.tv_sec == ButtonsModified.tv_sec &&
      info.st_mtim.tv_nsec == ButtonsModified.tv_nsec) {
    return ButtonsStatus;
  }
  TFileDescriptor file(open(ButtonsPath.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.IsOpen()) return kIdleStatus;
  // What is cached must describe the file that was read, not the one stat() saw before it.
  if (fstat(file.Get(), &info) != 0) info = {};
  char word[64];
  const ssize_t got = ReadUpTo(file.Get(), word, sizeof word);
  const size_t length = got < 0 ? 0 : static_cast<size_t>(got);
  file.Close();
  ButtonsInode = info.st_ino;
  ButtonsDevice = info.st_dev;
  ButtonsSize = info.st_size;
  ButtonsModified = info.st_mtim;
  ButtonsStatus = StatusOf(std::string_view(word, length));
  return ButtonsStatus;
}

// The field's upsets come in where the buttons do, at a status read: one word, applied once, then
// the file is removed. On an unchanged panel the cost is one failed open().
void EmulatedPanel::TState::TakeUpset() {
  TFileDescriptor file(open(UpsetPath.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.IsOpen()) return;
  char word[64];
  const ssize_t got = ReadUpTo(file.Get(), word, sizeof word);
  file.Close();
  unlink(UpsetPath.c_str());
  TDisplayController::TUpset upset{};
  if (got > 0 && UpsetOf(std::string_view(word, static_cast<size_t>(got)), upset)) {
    Controller.Upset(upset);
    Publish();
  }
}

EmulatedPanel::EmulatedPanel(const std::string& dir, TClock clock) : State_(new TState) {
  State_->Clock = clock;
  State_->LcdPath = dir + "/lcd";
  State_->ButtonsPath = dir + "/buttons";
  State_->UpsetPath = dir + "/upset";
  std::string prefix = dir + "/.lcd.";
  State_->TempPrefixLength = prefix.size();
  State_->TempPath.assign(prefix.begin(), prefix.end());
  State_->TempPath.resize(prefix.size() + 32, '\0');

  std::string tracePath = dir + "/trace";
  State_->TraceFile.Reset(open(tracePath.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  if (!State_->TraceFile.IsOpen() && errno != ENOENT) {
    throw std::runtime_error("panel emulator: cannot open " + tracePath + ": " + Reason(errno));
  }
  if (!State_->Publish()) {
    int error = errno;
    throw std::runtime_error("panel emulator: cannot write " + State_->LcdPath + ": " +
                             Reason(error));
  }
}

EmulatedPanel::~EmulatedPanel() = default;

int EmulatedPanel::RequestAccess(uint16_t, unsigned) { return 0; }

void EmulatedPanel::Out(uint8_t value, uint16_t port) {
  int64_t micros = State_->Clock();
  State_->Trace(micros, true, port, value);
  if (port == kDataPort) {
    State_->Bus.WriteData(value);
  } else if (port == kControlPort) {
    State_->Strobe(value, micros);
  }
}

uint8_t EmulatedPanel::In(uint16_t port) {
  int64_t micros = State_->Clock();
  uint8_t value = 0xFF;
  if (port == kStatusPort) {
    State_->TakeUpset();
    value = State_->ReadButtons();
  } else if (port == kDataPort) {
    value = State_->Bus.Data();
  } else if (port == kControlPort) {
    value = State_->Bus.Control();
  }
  State_->Trace(micros, false, port, value);
  return value;
}
