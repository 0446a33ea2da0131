// panelmon: the front-panel daemon. The foreground process starts the background one, learns
// whether it got the panel's port, records its id in the pid file and ends; the background process
// shows the splash screen and opens the main menu on a button press until SIGTERM ends it.
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

#include "daemon_state.h"
#include "lcd_display.h"
#include "menu.h"
#include "panel_emulator.h"
#include "paths.h"
#include "port_io.h"

namespace {

constexpr const char* kPidFile = "/var/run/panelmon.pid";
constexpr int kPanelPort = 0x378;
constexpr uint32_t kIdlePollMs = 100;
// Each 80 us enable pulse is one nanosleep; the default 50 us slack would stretch every bus cycle.
constexpr unsigned long kTimerSlackNs = 1000;
constexpr TLCDButtonSet kNoStop{btnEscape};

// What the background process tells the foreground one before the pid file is written: 0 when the
// port is open, an errno when access was refused, or kStartFailed followed by the message text.
constexpr int32_t kStartFailed = -1;

// Computed before the handler is installed: the handler may neither allocate nor read the
// environment.
char PidPath[PATH_MAX];

void HandleSignal(int signal) {
  if (signal != SIGTERM) return;
  Terminated = 1;
  unlink(PidPath);
  if (LCD != nullptr) {
    LCD->Clear();
    LCD->SetCursor(0);
    LCD->WriteText("Rebooting...", false, kNoStop);
  }
  _exit(0);
}

void InstallSignalHandler() {
  struct sigaction action = {};
  action.sa_handler = HandleSignal;
  sigfillset(&action.sa_mask);
  if (sigaction(SIGTERM, &action, nullptr) != 0) {
    throw std::runtime_error(std::string("cannot install the SIGTERM handler: ") +
                             std::strerror(errno));
  }
  // The one line an error ends with may go to a pipe whose reader is gone; that write may fail,
  // but it must not kill the daemon before it removes its pid file.
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  if (sigaction(SIGPIPE, &ignore, nullptr) != 0) {
    throw std::runtime_error(std::string("cannot ignore SIGPIPE: ") + std::strerror(errno));
  }
}

std::string ErrnoText(int error) { return std::strerror(error); }

class TFd {
 public:
  explicit TFd(int fd = -1) : Fd_(fd) {}
  ~TFd() { Close(); }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return Fd_; }
  void Reset(int fd) {
    Close();
    Fd_ = fd;
  }
  void Close() {
    if (Fd_ >= 0) close(Fd_);
    Fd_ = -1;
  }
  // Closing is where a full disk shows up for a written file.
  int CloseChecked() {
    const int result = close(Fd_);
    Fd_ = -1;
    return result;
  }

 private:
  int Fd_;
};

bool WriteAll(int fd, const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = write(fd, bytes, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

std::string ReadToEnd(int fd) {
  std::string data;
  char buffer[512];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0) {
      const int error = errno;
      if (error == EINTR) continue;
      throw std::runtime_error("cannot read the background process's start report: " +
                               ErrnoText(error));
    }
    if (got == 0) return data;
    data.append(buffer, static_cast<size_t>(got));
  }
}

[[noreturn]] void ThrowPidFileError(const char* what, const char* path, int error) {
  throw std::runtime_error(std::string("cannot ") + what + " the pid file " + path + ": " +
                           ErrnoText(error));
}

// The pid file is written beside its place and renamed over it, so that whatever stood there (a
// stale file, a symbolic link, a leftover temporary of a start that was killed) is replaced and
// never written through: the daemon runs as root.
void WritePidFile(const char* path, pid_t pid) {
  const std::string temporary = std::string(path) + ".tmp";
  if (unlink(temporary.c_str()) != 0 && errno != ENOENT) ThrowPidFileError("create", path, errno);
  TFd fd(open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (fd.Get() < 0) ThrowPidFileError("create", path, errno);
  const std::string content = std::to_string(pid) + "\n";
  if (!WriteAll(fd.Get(), content.data(), content.size()) || fd.CloseChecked() != 0 ||
      rename(temporary.c_str(), path) != 0) {
    const int error = errno;
    unlink(temporary.c_str());
    ThrowPidFileError("write", path, error);
  }
}

void Report(int fd, int32_t outcome, const std::string& message = {}) {
  // The foreground process notices a lost report as an early end of the pipe.
  if (WriteAll(fd, &outcome, sizeof outcome)) WriteAll(fd, message.data(), message.size());
}

// A pipe between the two processes: Read is the receiving end, Write the sending one.
struct TPipe {
  TFd Read, Write;
};

bool OpenPipe(TPipe& pipe) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  pipe.Read.Reset(ends[0]);
  pipe.Write.Reset(ends[1]);
  return true;
}

// Foreground side: waits for the start report, then writes the pid file; the background process
// waits for the end of recordedPipe before it takes SIGTERM. Returns the exit status.
int Foreground(pid_t child, TFd& reportPipe, TFd& recordedPipe) {
  std::string report;
  try {
    report = ReadToEnd(reportPipe.Get());
  } catch (const std::exception& e) {
    std::cerr << "panelmon: " << e.what() << std::endl;
    return 1;
  }
  int32_t outcome = 0;
  if (report.size() < sizeof outcome) {
    std::cerr << "panelmon: the background process ended before it opened the front panel"
              << std::endl;
    return 1;
  }
  std::memcpy(&outcome, report.data(), sizeof outcome);
  if (outcome == kStartFailed) {
    std::cerr << "panelmon: " << report.substr(sizeof outcome) << std::endl;
    return 1;
  }
  if (outcome != 0) {
    std::cerr << "panelmon: no access to the front panel port 0x" << std::hex << kPanelPort
              << std::dec << ": " << ErrnoText(outcome) << std::endl;
    return 1;
  }
  try {
    WritePidFile(PidPath, child);
  } catch (const std::exception& e) {
    std::cerr << "panelmon: " << e.what() << std::endl;
    return 1;
  }
  // Only SIGKILL or a crash can have ended it by now; its pid file must not outlive it.
  int status = 0;
  if (waitpid(child, &status, WNOHANG) == child) {
    unlink(PidPath);
    std::cerr << "panelmon: the background process ended before it could be recorded in the pid "
                 "file"
              << std::endl;
    return 1;
  }
  recordedPipe.Close();
  return 0;
}

// Until the foreground process has recorded this one in the pid file (or has ended), SIGTERM
// stays blocked: its handler then finds the pid file in place and removes it, whatever the order
// in which the two processes ran.
void AwaitRecording(TFd& recordedPipe, const sigset_t& mask) {
  char byte = 0;
  while (read(recordedPipe.Get(), &byte, 1) < 0 && errno == EINTR) {
  }
  recordedPipe.Close();
  sigprocmask(SIG_SETMASK, &mask, nullptr);
}

void ShowSplash(TLCDDisplay& lcd) {
  lcd.SetCursor(0);
  lcd.WriteText(" Morvane GX-710 ", false, kNoStop);
  lcd.SetCursor(40);
  lcd.WriteText("  System Ready  ", false, kNoStop);
}

void MainLoop(TLCDDisplay& lcd) {
  while (!Terminated) {
    if (lcd.ReadButton() != btnNone) {
      // The press that opens the menu is used up here, so it does not also act inside it.
      lcd.WaitRelease();
      MainMenu();
      ShowSplash(lcd);
    }
    Delay(kIdlePollMs);
  }
}

void SetPanel(TLCDDisplay* display) {
  LCD = display;
  // The termination handler reads LCD; the store must not move past the drawing that follows.
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

std::unique_ptr<PortIo> ChoosePortIo() {
  const char* emulatorDir = std::getenv("PANELMON_EMULATOR");
  if (emulatorDir != nullptr && *emulatorDir != '\0') {
    return std::make_unique<EmulatedPanel>(emulatorDir);
  }
  return std::make_unique<HardwarePorts>();
}

// Background side: opens the port, reports the outcome, then owns the panel. Returns the exit
// status.
int Background(TFd& reportPipe, TFd& recordedPipe, const sigset_t& mask) {
  std::unique_ptr<PortIo> io;
  try {
    io = ChoosePortIo();
  } catch (const std::exception& e) {
    Report(reportPipe.Get(), kStartFailed, e.what());
    return 1;
  }
  TLCDDisplay display(*io);
  const int refusal = display.OpenPort();
  Report(reportPipe.Get(), refusal);
  reportPipe.Close();
  if (refusal != 0) return 1;
  AwaitRecording(recordedPipe, mask);

  try {
    display.Initialize();
    SetPanel(&display);
    display.Clear();
    ShowSplash(display);
    MainLoop(display);
  } catch (const std::exception& e) {
    std::cout << e.what() << std::endl;
  }
  unlink(PidPath);
  SetPanel(nullptr);
  return 0;
}

int Run() {
  const std::string pidPath = PanelPath(kPidFile);
  if (pidPath.size() >= sizeof PidPath) {
    std::cerr << "panelmon: the pid file path " << pidPath << " is too long" << std::endl;
    return 1;
  }
  std::memcpy(PidPath, pidPath.c_str(), pidPath.size() + 1);
  InstallSignalHandler();
  // Finer slack only sharpens the bus timing; the panel still works without it.
  prctl(PR_SET_TIMERSLACK, kTimerSlackNs, 0, 0, 0);

  TPipe report;
  TPipe recorded;
  if (!OpenPipe(report) || !OpenPipe(recorded)) {
    const int error = errno;
    std::cerr << "panelmon: cannot create a pipe: " << ErrnoText(error) << std::endl;
    return 1;
  }
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigset_t mask;
  sigprocmask(SIG_BLOCK, &term, &mask);
  std::cout.flush();
  std::cerr.flush();
  const pid_t child = fork();
  if (child < 0) {
    // Read before the first write to the stream can change it.
    const int error = errno;
    std::cerr << "panelmon: cannot start the background process: " << ErrnoText(error) << std::endl;
    return 1;
  }
  if (child > 0) {
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    report.Write.Close();
    recorded.Read.Close();
    return Foreground(child, report.Read, recorded.Write);
  }
  report.Read.Close();
  recorded.Write.Close();
  return Background(report.Write, recorded.Read, mask);
}

}  // namespace

int main() {
  try {
    return Run();
  } catch (const std::exception& e) {
    std::cerr << "panelmon: " << e.what() << std::endl;
    return 1;
  }
}
