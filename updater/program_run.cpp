/*
 * Starts a program with its output on two pipes, collects both streams until they end, and then
 * reaps the process. A failure to start or an end by signal is told in words, while an ordinary
 * exit gives its status, whatever that is. A second function picks a quotable line out of
 * collected output.
 */
#include "program_run.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "util/file_io.h"

namespace {

struct TPipe {
  TFileDescriptor Read;
  TFileDescriptor Write;
};

bool MakePipe(TPipe& pipe) {
  int ends[2];
  // Close-on-exec keeps the pipe ends themselves out of the child; the copies made by dup2 for its
  // standard output and error stay open.
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  pipe.Read.Reset(ends[0]);
  pipe.Write.Reset(ends[1]);
  return true;
}

class TSpawnActions {
 public:
  TSpawnActions() { posix_spawn_file_actions_init(&Actions_); }
  ~TSpawnActions() { posix_spawn_file_actions_destroy(&Actions_); }
  TSpawnActions(const TSpawnActions&) = delete;
  TSpawnActions& operator=(const TSpawnActions&) = delete;
  posix_spawn_file_actions_t* Get() { return &Actions_; }

 private:
  posix_spawn_file_actions_t Actions_;
};

// Drops what exceeds the limit while the caller goes on reading, so a talkative program does not
// block on a full pipe. The inner min keeps the subtraction from going below zero.
void Append(std::string& text, const char* data, ssize_t size) {
  const size_t room = kMaxProgramOutput - std::min(text.size(), kMaxProgramOutput);
  text.append(data, std::min(room, static_cast<size_t>(size)));
}

}  // namespace

TProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args) {
  TProgramRun run;
  TPipe out;
  TPipe err;
  if (!MakePipe(out) || !MakePipe(err)) {
    run.Failure = std::string("cannot make a pipe: ") + std::strerror(errno);
    return run;
  }
  TSpawnActions actions;
  posix_spawn_file_actions_addopen(actions.Get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(actions.Get(), out.Write.Get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(actions.Get(), err.Write.Get(), STDERR_FILENO);
  std::vector<char*> argv;
  // The pointers lead into the strings of args, which outlive the spawn call; the const_cast is
  // there only for the signature.
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::array<char*, 3> envp = {const_cast<char*>("PATH=/usr/sbin:/usr/bin:/sbin:/bin"),
                               const_cast<char*>("LC_ALL=C"), nullptr};
  pid_t pid = 0;
  const int spawned =
      posix_spawn(&pid, program.c_str(), actions.Get(), nullptr, argv.data(), envp.data());
  // The parent must give up its write ends, or the reads below would never see the end of the
  // streams.
  out.Write.Close();
  err.Write.Close();
  if (spawned != 0) {
    // posix_spawn returns its error number, so the text comes from that and not from errno.
    run.Failure = "cannot run " + program + ": " + std::strerror(spawned);
    return run;
  }
  std::array<pollfd, 2> fds = {pollfd{out.Read.Get(), POLLIN, 0},
                               pollfd{err.Read.Get(), POLLIN, 0}};
  std::array<std::string*, 2> texts = {&run.Out, &run.Err};
  int open = 2;
  std::array<char, 8192> buffer{};
  // Both pipes are served together: reading one to its end first could hang once the child fills
  // the other.
  while (open > 0) {
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t got = read(fds[i].fd, buffer.data(), buffer.size());
      if (got > 0) {
        Append(*texts[i], buffer.data(), got);
      } else if (got == 0 || errno != EINTR) {
        // poll skips a negative descriptor, so a finished stream drops out while its place in the
        // array still matches its text.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      run.Failure = std::string("cannot wait for ") + program + ": " + std::strerror(errno);
      return run;
    }
  }
  if (WIFEXITED(status)) {
    run.ExitStatus = WEXITSTATUS(status);
  } else {
    run.Failure = program + " ended by signal " + std::to_string(WTERMSIG(status));
  }
  return run;
}

std::string LastLineOf(const std::string& text) {
  size_t end = text.size();
  // Walks backwards line by line. For "a\nb\n" the first round finds the empty piece after the
  // last newline, the second finds "b".
  while (end > 0) {
    size_t start = text.rfind('\n', end - 1);
    start = start == std::string::npos ? 0 : start + 1;
    std::string line;
    for (char c : std::string_view(text).substr(start, end - start)) {
      const auto byte = static_cast<unsigned char>(c);
      // Bytes outside printable ASCII become spaces, so a line made only of those is trimmed to
      // nothing and passed over.
      line += byte >= 0x20 && byte <= 0x7e ? c : ' ';
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    while (!line.empty() && line.front() == ' ') line.erase(0, 1);
    if (!line.empty()) return line.substr(0, 200);
    if (start == 0) break;
    end = start - 1;
  }
  return {};
}
