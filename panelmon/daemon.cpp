#include "daemon.h"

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

#include "menu/panel_loop.h"
#include "panel/lcd_display.h"
#include "panel/panel_emulator.h"
#include "panel/port_io.h"
#include "paths.h"
#include "screens/screens.h"
#include "util/file_io.h"

namespace {

constexpr const char* kPidFile = "/var/run/panelmon.pid";
// Each 80 us enable pulse is one nanosleep; the default 50 us slack would stretch every bus cycle.
constexpr unsigned long kTimerSlackNs = 1000;

// What the background process tells the foreground one before the pid file is written: 0 when the
// port is open, an errno when access was refused, or kStartFailed followed by the message text.
constexpr int32_t kStartFailed = -1;

// Computed before the handler is installed: the handler may neither allocate nor read the
// environment.
char PidPath[PATH_MAX];

// The daemon's one display, set in the background process once the panel is open; the
// termination handler draws on it. The screens are handed it, never this.
TLCDDisplay* LCD = nullptr;

void HandleSignal(int signal) {
  if (signal != SIGTERM) return;
  Terminated = 1;
  unlink(PidPath);
  // Without a cursor: a menu's blinking one would stay on after the clear.
  if (LCD != nullptr) LCD->ShowLast("Rebooting...");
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

std::string ReadStartReport(int fd) {
  std::string report;
  if (!ReadToEnd(fd, report)) {
    const int error = errno;
    throw std::runtime_error("cannot read the background process's start report: " +
                             ErrnoText(error));
  }
  return report;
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
  TFileDescriptor fd(
      open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (fd.Get() < 0) ThrowPidFileError("create", path, errno);
  const std::string content = std::to_string(pid) + "\n";
  if (!WriteAll(fd.Get(), content.data(), content.size()) || !fd.Close() ||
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
  TFileDescriptor Read, Write;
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
int Foreground(pid_t child, TFileDescriptor& reportPipe, TFileDescriptor& recordedPipe) {
  std::string report;
  try {
    report = ReadStartReport(reportPipe.Get());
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
    std::cerr << "panelmon: no access to the front panel port 0x" << std::hex << kPanelBasePort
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
void AwaitRecording(TFileDescriptor& recordedPipe, const sigset_t& mask) {
  char byte = 0;
  while (read(recordedPipe.Get(), &byte, 1) < 0 && errno == EINTR) {
  }
  recordedPipe.Close();
  sigprocmask(SIG_SETMASK, &mask, nullptr);
}

// Replaces the daemon with /sbin/reboot; returns only when that did not start.
void Reboot() {
  std::string reboot = PanelPath("/sbin/reboot");
  char* const argv[] = {reboot.data(), nullptr};
  // An ignored signal stays ignored across exec; the reboot gets the default the daemon changed.
  signal(SIGPIPE, SIG_DFL);
  execv(reboot.c_str(), argv);
  signal(SIGPIPE, SIG_IGN);
}

// The one place where the panel waits: a tick of the screens, then the pause it asks for.
[[gnu::hot, gnu::noinline]] void MainLoop(TLCDDisplay& lcd) {
  TPanelLoop loop(lcd, Splash(lcd));
  while (!Terminated) {
    const uint32_t pause = loop.Tick();
    if (loop.RebootAsked()) {
      Reboot();
      loop.RebootFailed();
    }
    Delay(pause);
  }
}

void SetPanel(TLCDDisplay* display) {
  LCD = display;
  // The termination handler reads LCD; the store must not move past the drawing that follows.
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

// Background side: opens the port, reports the outcome, then owns the panel. Returns the exit
// status.
int Background(TPortChooser choosePort, TFileDescriptor& reportPipe, TFileDescriptor& recordedPipe,
               const sigset_t& mask) {
  std::unique_ptr<PortIo> io;
  try {
    io = choosePort();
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
    MainLoop(display);
  } catch (const std::exception& e) {
    std::cout << e.what() << std::endl;
  }
  unlink(PidPath);
  SetPanel(nullptr);
  return 0;
}

}  // namespace

volatile sig_atomic_t Terminated = 0;

std::unique_ptr<PortIo> ChoosePortIo() {
  const char* emulatorDir = std::getenv("PANELMON_EMULATOR");
  if (emulatorDir != nullptr && *emulatorDir != '\0') {
    return std::make_unique<EmulatedPanel>(emulatorDir);
  }
  return std::make_unique<HardwarePorts>();
}

int RunDaemon(TPortChooser choosePort) {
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
  return Background(choosePort, report.Write, recorded.Read, mask);
}
