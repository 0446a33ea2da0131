#include "panel/panel_emulator.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "panel/button_codes.h"
#include "panel/controller_model.h"
#include "panel/panel_bus.h"
#include "util/file_io.h"

namespace {

// The panel sits on the first parallel port.
constexpr uint16_t kDataPort = 0x378;
constexpr uint16_t kStatusPort = 0x379;
constexpr uint16_t kControlPort = 0x37A;

uint8_t StatusOf(std::string_view word) {
  constexpr std::string_view kBlank = " \t\r\n\v\f";
  size_t first = word.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return kIdleStatus;
  word = word.substr(first, word.find_last_not_of(kBlank) - first + 1);
  return StatusOfWord(word).value_or(kIdleStatus);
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

// A small file that a test or the viewer rewrites while the daemon runs, read at every status
// register read: ten times a second while the daemon waits, at every character of a row that a
// key may cut short. A writer either replaces it by a rename (the tests, the viewer) or rewrites
// it in place (a shell's redirection); the kept descriptor tells both apart with one fstat(): a
// file replaced or removed has no name left, one rewritten in place has a new size or time stamp.
// So an unchanged file costs one fstat() a read and no path lookup.
class TPolledFile {
 public:
  explicit TPolledFile(std::string path) : Path_(std::move(path)) {}

  // The file's text as it stands now (empty when it is absent or unreadable), at most
  // kCapacity bytes.
  std::string_view Text() {
    if (File_.IsOpen()) {
      struct stat info {};
      if (fstat(File_.Get(), &info) == 0 && info.st_nlink > 0) {
        if (Same(info)) return {Text_, Length_};
        Take(info);
        return {Text_, Length_};
      }
      File_.Close();
    }
    File_.Reset(open(Path_.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (!File_.IsOpen() || fstat(File_.Get(), &info) != 0) {
      File_.Close();
      Length_ = 0;
      return {};
    }
    Take(info);
    return {Text_, Length_};
  }

  static constexpr size_t kCapacity = 64;

 private:
  bool Same(const struct stat& info) const {
    return info.st_size == Size_ && info.st_mtim.tv_sec == Modified_.tv_sec &&
           info.st_mtim.tv_nsec == Modified_.tv_nsec && info.st_ctim.tv_sec == Changed_.tv_sec &&
           info.st_ctim.tv_nsec == Changed_.tv_nsec;
  }

  // What is kept describes the file as fstat() saw it before the read, so a write that lands
  // after it shows as a change at the next call.
  void Take(const struct stat& info) {
    Size_ = info.st_size;
    Modified_ = info.st_mtim;
    Changed_ = info.st_ctim;
    ssize_t got = pread(File_.Get(), Text_, sizeof Text_, 0);
    Length_ = got < 0 ? 0 : static_cast<size_t>(got);
  }

  std::string Path_;
  TFileDescriptor File_;
  off_t Size_ = -1;
  timespec Modified_{};
  timespec Changed_{};
  char Text_[kCapacity] = {};
  size_t Length_ = 0;
};

// The generation as its file holds it: fixed-width decimal, so that it is rewritten in place.
constexpr size_t kGenerationDigits = 20;
constexpr size_t kGenerationLength = kGenerationDigits + 1;

void FormatGeneration(uint64_t generation, char (&out)[kGenerationLength]) {
  for (size_t i = kGenerationDigits; i-- > 0;) {
    out[i] = static_cast<char>('0' + generation % 10);
    generation /= 10;
  }
  out[kGenerationDigits] = '\n';
}

// Writes text as path's whole new content (beside it, then renamed over it) and leaves file open
// on the file now at path, for writing in place; false with errno set on failure.
bool Replace(const std::string& path, const char* text, size_t length, TFileDescriptor& file) {
  // Hidden, and the writer's own: two emulators started on one folder do not share a temporary.
  const size_t slash = path.rfind('/') + 1;
  std::string temporary =
      path.substr(0, slash) + "." + path.substr(slash) + "." + std::to_string(getpid()) + ".tmp";
  file.Reset(open(temporary.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!file.IsOpen()) return false;
  if (!WriteAll(file.Get(), text, length) || rename(temporary.c_str(), path.c_str()) != 0) {
    int error = errno;
    file.Close();
    unlink(temporary.c_str());
    errno = error;
    return false;
  }
  return true;
}

TPanelFileWriter SystemWriter;

}  // namespace

bool TPanelFileWriter::Put(int fd, const char* data, size_t size, off_t offset) {
  while (size > 0) {
    ssize_t written = pwrite(fd, data, size, offset);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<size_t>(written);
    offset += written;
  }
  return true;
}

bool TPanelFileWriter::Cut(int fd, off_t length) { return ftruncate(fd, length) == 0; }

int64_t MonotonicMicros() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}

struct EmulatedPanel::TState {
  TState(const std::string& dir, TClock clock, TPanelFileWriter* writer)
      : Clock(clock),
        Writer(writer != nullptr ? *writer : SystemWriter),
        LcdPath(dir + "/lcd"),
        GenerationPath(dir + "/lcd.gen"),
        Buttons(dir + "/buttons"),
        UpsetPath(dir + "/upset"),
        Watch(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (Watch.IsOpen() && inotify_add_watch(Watch.Get(), dir.c_str(),
                                            IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE |
                                                IN_MOVED_FROM | IN_DELETE) < 0) {
      Watch.Close();
    }
  }

  TClock Clock = nullptr;
  TPanelFileWriter& Writer;
  std::string LcdPath;
  std::string GenerationPath;
  TFileDescriptor LcdFile;
  TFileDescriptor GenerationFile;
  TFileDescriptor TraceFile;
  // The last generation taken, even: each publication takes the two after it. Atomic, so that a
  // publication that cuts into another (the termination handler's) takes two of its own.
  std::atomic<uint64_t> Generation{0};
  static_assert(std::atomic<uint64_t>::is_always_lock_free, "taken in a signal handler");
  // Publications under way: more than one while the termination handler draws in the middle of
  // one.
  volatile sig_atomic_t Publishing = 0;
  // The last publication failed (a full disk): what the file holds is not known.
  volatile sig_atomic_t Stale = 0;

  TPanelBus Bus;

  TDisplayController Controller;
  std::array<char, TDisplayController::kRenderCapacity> Shown{};
  size_t ShownLength = 0;

  TPolledFile Buttons;
  // What the buttons file said when it was last looked at.
  uint8_t ButtonStatus = kIdleStatus;
  std::string UpsetPath;
  // Names made, written, renamed or removed in the folder, looked at with one poll() a status
  // read: DIR/buttons and DIR/upset are looked at only when they were named (DIR/lcd is written
  // in place and names nothing), so a status read of an unchanged folder is that one poll().
  // Without the watch, every status read looks at both.
  TFileDescriptor Watch;
  bool LookForUpset = true;
  bool LookAtButtons = true;

  void Create();
  bool Publish();
  bool PutGeneration(uint64_t generation);
  void Trace(int64_t micros, bool out, uint16_t port, uint8_t value) const;
  void Strobe(uint8_t control, int64_t micros);
  void TakeFolderEvents();
  uint8_t ReadButtons();
  void TakeUpset();
};

// Both files are made whole, each replacing whatever stood there, and are written in place from
// then on. The generation goes on from an earlier run's, so that a reader who read the old file
// cannot take the new one's count for the same.
void EmulatedPanel::TState::Create() {
  uint64_t generation = 0;
  {
    TFileDescriptor old(open(GenerationPath.c_str(), O_RDONLY | O_CLOEXEC));
    char text[kGenerationLength] = {};
    if (old.IsOpen() && ReadUpTo(old.Get(), text, kGenerationDigits) > 0) {
      for (char c : text) {
        if (c < '0' || c > '9') break;
        generation = generation * 10 + static_cast<uint64_t>(c - '0');
      }
      generation = (generation | 1) + 1;
    }
  }
  Generation = generation;
  ShownLength = Controller.Render(Shown);
  if (!Replace(LcdPath, Shown.data(), ShownLength, LcdFile)) {
    int error = errno;
    throw std::runtime_error("panel emulator: cannot write " + LcdPath + ": " + Reason(error));
  }
  char text[kGenerationLength];
  FormatGeneration(generation, text);
  if (!Replace(GenerationPath, text, sizeof text, GenerationFile)) {
    int error = errno;
    throw std::runtime_error("panel emulator: cannot write " + GenerationPath + ": " +
                             Reason(error));
  }
}

// All of it: after a publication that was cut into, the file may hold anything.
bool EmulatedPanel::TState::PutGeneration(uint64_t generation) {
  char text[kGenerationLength];
  FormatGeneration(generation, text);
  return Writer.Put(GenerationFile.Get(), text, sizeof text, 0);
}

// The lcd file is rewritten in place, from the first cell that changed, between two generations
// of this publication's own: the odd one before the first byte of the lcd file is touched, the
// even one once it holds the new state. A reader that finds the same even generation before and
// after its read of the lcd file has read one whole state; one that does not reads again
// (ReadPanelFile). Only a changed display is written.
//
// The termination handler may draw, and so publish, at any point of a publication, and never
// returns into it. Its publication takes generations above the interrupted one's, makes the file
// odd itself whatever the other left there, and rewrites all of the lcd file, which may hold any
// mix of the two states.
bool EmulatedPanel::TState::Publish() {
  Publishing = Publishing + 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  const bool whole = Publishing > 1 || Stale != 0;
  std::array<char, TDisplayController::kRenderCapacity> next;
  const size_t length = Controller.Render(next);
  size_t from = 0;
  if (!whole) {
    size_t common = length < ShownLength ? length : ShownLength;
    while (from < common && next[from] == Shown[from]) ++from;
    if (from == common && length == ShownLength) {
      Publishing = Publishing - 1;
      return true;
    }
  }
  const uint64_t before = Generation.fetch_add(2);
  // Nothing of the lcd file is touched before the generation is odd, and it goes even only over
  // a whole state: after a failed write it stays odd, and the next publication writes all of it.
  bool written = PutGeneration(before + 1);
  if (written) {
    written =
        Writer.Put(LcdFile.Get(), next.data() + from, length - from, static_cast<off_t>(from));
  }
  if (written && (length < ShownLength || whole)) {
    written = Writer.Cut(LcdFile.Get(), static_cast<off_t>(length));
  }
  if (written) written = PutGeneration(before + 2);
  Shown = next;
  ShownLength = length;
  Stale = written ? 0 : 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  Publishing = Publishing - 1;
  return written;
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

// A file's events arrive as it is written (a shell's redirection: closed after the write) or
// renamed into place (the tests, the viewer); one that is removed or renamed away names itself
// too. A watch that overflowed has lost names: both files are looked at again.
[[gnu::hot]] void EmulatedPanel::TState::TakeFolderEvents() {
  if (!Watch.IsOpen()) {
    LookForUpset = true;
    LookAtButtons = true;
    return;
  }
  pollfd ready{Watch.Get(), POLLIN, 0};
  while (poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN) != 0) {
    alignas(inotify_event) char events[4096];
    const ssize_t got = read(Watch.Get(), events, sizeof events);
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      const bool overflow = (event->mask & IN_Q_OVERFLOW) != 0;
      const bool named = event->len > 0;
      if (overflow || (named && std::strcmp(event->name, "upset") == 0)) LookForUpset = true;
      if (overflow || (named && std::strcmp(event->name, "buttons") == 0)) LookAtButtons = true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

[[gnu::hot]] uint8_t EmulatedPanel::TState::ReadButtons() {
  if (LookAtButtons) {
    LookAtButtons = false;
    ButtonStatus = StatusOf(Buttons.Text());
  }
  return ButtonStatus;
}

// The field's upsets come in where the buttons do, at a status read: one word, applied once, then
// the file is removed.
[[gnu::hot]] void EmulatedPanel::TState::TakeUpset() {
  if (!LookForUpset) return;
  LookForUpset = false;
  TFileDescriptor file(open(UpsetPath.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.IsOpen()) return;
  char word[64];
  const ssize_t got = ReadUpTo(file.Get(), word, sizeof word);
  file.Close();
  // Empty: being written; its close names it again.
  if (got <= 0) return;
  TDisplayController::TUpset upset{};
  if (UpsetOf(std::string_view(word, static_cast<size_t>(got)), upset)) {
    Controller.Upset(upset);
    Publish();
  }
  unlink(UpsetPath.c_str());
}

EmulatedPanel::EmulatedPanel(const std::string& dir, TClock clock, TPanelFileWriter* writer)
    : State_(new TState(dir, clock, writer)) {
  std::string tracePath = dir + "/trace";
  State_->TraceFile.Reset(open(tracePath.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  if (!State_->TraceFile.IsOpen() && errno != ENOENT) {
    throw std::runtime_error("panel emulator: cannot open " + tracePath + ": " + Reason(errno));
  }
  State_->Create();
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

[[gnu::hot]] uint8_t EmulatedPanel::In(uint16_t port) {
  // Only the trace needs the time of a read.
  const int64_t micros = State_->TraceFile.IsOpen() ? State_->Clock() : 0;
  uint8_t value = 0xFF;
  if (port == kStatusPort) {
    State_->TakeFolderEvents();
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

namespace {

// The whole of a small file; nothing when it cannot be opened, errno then saying why.
std::optional<std::string> ReadSmallFile(const std::string& path) {
  TFileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.IsOpen()) return std::nullopt;
  std::string text;
  if (!ReadToEnd(file.Get(), text)) return std::nullopt;
  return text;
}

}  // namespace

std::optional<std::string> ReadPanelFile(const std::string& dir, std::string* problem,
                                         std::chrono::milliseconds patience) {
  // Most reads that meet the writer succeed at once on the next try; after these, one a
  // millisecond, so that a writer that the scheduler stopped in the middle gets to finish.
  constexpr int kQuickAttempts = 100;
  const std::string lcd = dir + "/lcd";
  const std::string generation = dir + "/lcd.gen";
  const auto deadline = std::chrono::steady_clock::now() + patience;
  std::optional<std::string> lastBefore;
  bool stuck = true;
  for (int attempt = 0;; ++attempt) {
    std::optional<std::string> before = ReadSmallFile(generation);
    std::optional<std::string> text = ReadSmallFile(lcd);
    if (!text) {
      const int error = errno;
      if (problem != nullptr) *problem = lcd + ": " + Reason(error);
      errno = error;
      return std::nullopt;
    }
    std::optional<std::string> after = ReadSmallFile(generation);
    if (!before && !after) return text;
    const bool whole = before && after && *before == *after &&
                       before->size() == kGenerationLength &&
                       ((*before)[kGenerationDigits - 1] - '0') % 2 == 0;
    if (whole) return text;
    // Stuck: every read found the one generation, the same before and after.
    stuck = stuck && before && before == after && (attempt == 0 || before == lastBefore);
    lastBefore = before;
    if (attempt >= kQuickAttempts) {
      if (std::chrono::steady_clock::now() >= deadline) break;
      const timespec pause{0, 1'000'000};
      nanosleep(&pause, nullptr);
    }
  }
  if (problem != nullptr) {
    std::string shown = lastBefore.value_or("");
    while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r')) shown.pop_back();
    if (shown.size() > kGenerationDigits) shown.resize(kGenerationDigits);
    for (char& c : shown) {
      if (c < '0' || c > '9') c = '?';
    }
    const bool odd = lastBefore && lastBefore->size() == kGenerationLength &&
                     lastBefore->back() == '\n' && shown.size() == kGenerationDigits &&
                     shown.find('?') == std::string::npos && (shown.back() - '0') % 2 == 1;
    if (stuck && odd) {
      *problem = generation + " stays odd (" + shown + "): the panel's writer stopped in the " +
                 "middle of a change of " + lcd + " (was it killed?)";
    } else if (stuck) {
      *problem = generation + " holds no generation (\"" + shown + "\")";
    } else {
      *problem = lcd + " changed at every read";
    }
  }
  errno = EAGAIN;
  return std::nullopt;
}
