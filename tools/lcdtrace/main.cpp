// lcdtrace TRACE DIR: the front panel as the display controller takes QEMU's trace of the first
// parallel port (-trace parallel_ioport_write -msg timestamp=on). It decodes the writes through the
// same bus and controller model as panelmon's emulator and keeps DIR/lcd in the emulator's format,
// so panelview DIR shows a machine's panel and tests read it as they read the emulator's.
//   --follow  keep reading as the trace grows (a trace that shrinks is a new run: start afresh)
//   --bytes   print every byte the controller took: "MICROS cmd|chr XX", " lost" when it was busy

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "panel/controller_model.h"
#include "panel/panel_bus.h"
#include "qemu_trace.h"

namespace {

constexpr unsigned kDataRegister = 0;
constexpr unsigned kControlRegister = 2;
// As often as panelview looks at the file.
constexpr useconds_t kFollowPollMicros = 50'000;

struct TOptions {
  bool Follow = false;
  bool Bytes = false;
  std::string TracePath;
  std::string Dir;
};

class TFailure {
 public:
  explicit TFailure(std::string message) : Message(std::move(message)) {}
  std::string Message;
};

std::string Reason() { return std::strerror(errno); }

class TPanel {
 public:
  TPanel(const TOptions& options) : Options_(options) {}

  void Take(const TPortWrite& write) {
    if (write.Register == kDataRegister) {
      Bus_.WriteData(write.Value);
      return;
    }
    TPanelBus::TLatched latched;
    if (write.Register != kControlRegister || !Bus_.WriteControl(write.Value, latched)) return;
    bool taken = Controller_.Latch(latched.IsData, latched.Value, write.Micros);
    if (Options_.Bytes) {
      std::printf("%lld %s %02x%s\n", static_cast<long long>(write.Micros),
                  latched.IsData ? "chr" : "cmd", latched.Value, taken ? "" : " lost");
    }
  }

  void Reset() {
    Bus_ = TPanelBus();
    Controller_ = TDisplayController();
  }

  // Replaced whole, as the emulator does, so a reader never sees half a state.
  void Publish() {
    std::array<char, TDisplayController::kRenderCapacity> text;
    std::string rendered(text.data(), Controller_.Render(text));
    if (rendered == Shown_) return;
    std::string lcd = Options_.Dir + "/lcd";
    std::string temporary = Options_.Dir + "/.lcd.lcdtrace.tmp";
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw TFailure("cannot write " + temporary + ": " + Reason());
    bool written =
        write(fd, rendered.data(), rendered.size()) == static_cast<ssize_t>(rendered.size());
    if (close(fd) != 0) written = false;
    if (!written || rename(temporary.c_str(), lcd.c_str()) != 0) {
      std::string reason = Reason();
      unlink(temporary.c_str());
      throw TFailure("cannot write " + lcd + ": " + reason);
    }
    Shown_ = rendered;
    if (Options_.Bytes) std::fflush(stdout);
  }

 private:
  const TOptions& Options_;
  TPanelBus Bus_;
  TDisplayController Controller_;
  std::string Shown_;
};

class TTraceReader {
 public:
  TTraceReader(const TOptions& options, TPanel& panel) : Options_(options), Panel_(panel) {}

  // Takes whatever complete lines the trace has now; false when it could not be opened yet.
  bool ReadAvailable() {
    if (Fd_ < 0) {
      Fd_ = open(Options_.TracePath.c_str(), O_RDONLY | O_CLOEXEC);
      if (Fd_ < 0) {
        if (errno == ENOENT && Options_.Follow) return false;
        throw TFailure("cannot open " + Options_.TracePath + ": " + Reason());
      }
    }
    struct stat info {};
    if (fstat(Fd_, &info) == 0 && info.st_size < Offset_) StartAfresh();
    char chunk[65536];
    for (;;) {
      ssize_t n = read(Fd_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw TFailure("cannot read " + Options_.TracePath + ": " + Reason());
      if (n == 0) return true;
      Offset_ += n;
      Pending_.append(chunk, static_cast<size_t>(n));
      TakeLines();
    }
  }

 private:
  void StartAfresh() {
    lseek(Fd_, 0, SEEK_SET);
    Offset_ = 0;
    Pending_.clear();
    Panel_.Reset();
  }

  // A line still being written stays pending until its line end arrives.
  void TakeLines() {
    size_t start = 0;
    for (size_t end; (end = Pending_.find('\n', start)) != std::string::npos; start = end + 1) {
      TPortWrite write;
      switch (ParseTraceLine(std::string_view(Pending_).substr(start, end - start), write)) {
        case tlWrite:
          Panel_.Take(write);
          break;
        case tlUntimed:
          throw TFailure(Options_.TracePath +
                         ": the port's writes carry no time stamps (run QEMU with -msg "
                         "timestamp=on)");
        case tlOther:
          break;
      }
    }
    Pending_.erase(0, start);
  }

  const TOptions& Options_;
  TPanel& Panel_;
  int Fd_ = -1;
  off_t Offset_ = 0;
  std::string Pending_;
};

bool ParseOptions(int argc, char** argv, TOptions& options) {
  int position = 0;
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    if (argument == "--follow") {
      options.Follow = true;
    } else if (argument == "--bytes") {
      options.Bytes = true;
    } else if (argument.starts_with("-")) {
      return false;
    } else if (position == 0) {
      options.TracePath = argument;
      ++position;
    } else if (position == 1) {
      options.Dir = argument;
      ++position;
    } else {
      return false;
    }
  }
  return position == 2;
}

}  // namespace

int main(int argc, char** argv) {
  TOptions options;
  if (!ParseOptions(argc, argv, options)) {
    std::fprintf(stderr, "usage: lcdtrace [--follow] [--bytes] TRACE DIR\n");
    return 2;
  }
  try {
    TPanel panel(options);
    TTraceReader reader(options, panel);
    panel.Publish();
    do {
      reader.ReadAvailable();
      panel.Publish();
      if (options.Follow) usleep(kFollowPollMicros);
    } while (options.Follow);
  } catch (const TFailure& failure) {
    std::fprintf(stderr, "lcdtrace: %s\n", failure.Message.c_str());
    return 1;
  }
  return 0;
}
