#include "config_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "password_hash.h"

namespace {

constexpr std::string_view PppoePasswordMask = "********";
constexpr mode_t PrivateFileMode = 0600;
constexpr int TemporaryNameAttempts = 100;

std::string SystemReason(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

// Plain-text secrets end up in these buffers; zero them before the memory goes back.
void Wipe(std::string& text) {
  explicit_bzero(text.data(), text.size());
  text.clear();
}

void Wipe(std::vector<std::string>& lines) {
  for (std::string& line : lines) Wipe(line);
  lines.clear();
}

struct TWipedLines {
  std::vector<std::string> Lines;
  ~TWipedLines() { Wipe(Lines); }
};

struct TWipedText {
  std::string Text;
  ~TWipedText() { Wipe(Text); }
};

class TFileDescriptor {
 public:
  explicit TFileDescriptor(int fd = -1) : Fd_(fd) {}
  ~TFileDescriptor() {
    if (Fd_ >= 0) ::close(Fd_);
  }
  TFileDescriptor(const TFileDescriptor&) = delete;
  TFileDescriptor& operator=(const TFileDescriptor&) = delete;

  int Get() const { return Fd_; }
  /// Closes now and reports the result; close errors on NFS and the like surface here.
  int Close() {
    const int fd = Fd_;
    Fd_ = -1;
    return ::close(fd);
  }

 private:
  int Fd_;
};

// Removes the temporary unless the rename has taken it over.
class TTemporaryFile {
 public:
  explicit TTemporaryFile(std::string path) : Path_(std::move(path)) {}
  ~TTemporaryFile() {
    if (!Path_.empty()) ::unlink(Path_.c_str());
  }
  TTemporaryFile(const TTemporaryFile&) = delete;
  TTemporaryFile& operator=(const TTemporaryFile&) = delete;

  const std::string& Path() const { return Path_; }
  void Release() { Path_.clear(); }

 private:
  std::string Path_;
};

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// O_EXCL with a random name: nothing else can have the file open, and it never exists with
// wider rights than the owner's.
int CreateTemporary(const std::string& path, std::string& tempPath) {
  std::random_device random;
  const size_t slash = path.rfind('/');
  const std::string folderPrefix = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  for (int attempt = 0; attempt < TemporaryNameAttempts; ++attempt) {
    tempPath = folderPrefix + "." + base + ".tmp" + std::to_string(random());
    const int fd =
        ::open(tempPath.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, PrivateFileMode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

void WriteWhole(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      throw TWriteError(SystemReason("write", errno));
    }
    if (written == 0) throw TWriteError("write: no progress");
    content.remove_prefix(static_cast<size_t>(written));
  }
}

[[noreturn]] void WriteFailed(Console& console, const std::string& path, const TWriteError& error) {
  console.Write("\n");
  WriteLine(console, "FIRSTRUN: Unable to open " + path + " for write access.");
  throw TFatalExit(path + ": " + error.what(), 1);
}

void ShowLines(Console& console, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) WriteLine(console, line);
  console.Write("\n");
}

}  // namespace

std::vector<std::string> BuildConfigLines(const SetupAnswers& answers, std::string_view adminHash,
                                          const DetectedNics& nics,
                                          const InterfaceAnswers& interfaceAnswers,
                                          AssignmentMode mode, bool maskPppoePassword) {
  std::vector<std::string> lines = {
      "# Brackwall Firewall Configuration File",
      "config version 2.00",
      "hostname " + answers.HostName,
      "hardware autodetect",
      "domain-name " + answers.DomainName,
      "name-server " + answers.NameServer,
      "clock timezone " + answers.TimeZone,
      "clock server " + answers.TimeServer,
      "password admin " + std::string(adminHash) + " encrypted",
      "password debug " + std::string(adminHash) + " encrypted",
  };

  const size_t cards = nics.size();
  const size_t given = interfaceAnswers.size();
  if (given >= cards) {
    for (size_t n = 0; n < cards; ++n) {
      if (!interfaceAnswers[n].empty()) {
        lines.push_back("interface eth" + std::to_string(n) + " address " + interfaceAnswers[n]);
      }
    }
  }
  if (given > cards) {
    if (mode == amStatic) {
      lines.push_back("route 0.0.0.0/0 " + interfaceAnswers.back());
    } else if (mode == amPppoe && given >= 2) {
      // Without two entries there is no user and password pair to write.
      const std::string& password = interfaceAnswers[given - 1];
      lines.push_back("pppoe user " + interfaceAnswers[given - 2] + " " +
                      (maskPppoePassword ? std::string(PppoePasswordMask) : password));
    }
  }

  lines.insert(lines.end(), {
                                "fixup ftp",
                                "fixup irc",
                                "fixup h323",
                                "fixup mms",
                                "ssh server enable",
                                "ssh " + answers.AdminAddress,
                                "http server enable",
                                "http " + answers.AdminAddress,
                            });
  return lines;
}

std::vector<std::string> BuildUpdateAccountLines(const SetupAnswers& answers) {
  return {"UPDATE_USER=" + answers.UpdateUser, "UPDATE_PASS=" + answers.UpdatePassword};
}

void ReplaceFileAtomically(const std::string& path, const std::vector<std::string>& lines) {
  TWipedText content;
  for (const std::string& line : lines) {
    content.Text += line;
    content.Text += '\n';
  }

  std::string tempPath;
  TFileDescriptor file(CreateTemporary(path, tempPath));
  if (file.Get() < 0) throw TWriteError(SystemReason("cannot create " + tempPath, errno));
  TTemporaryFile temporary(tempPath);
  // The umask may have taken more than the group's and others' rights away.
  if (::fchmod(file.Get(), PrivateFileMode) != 0) {
    throw TWriteError(SystemReason("chmod " + tempPath, errno));
  }
  WriteWhole(file.Get(), content.Text);
  if (::fsync(file.Get()) != 0) throw TWriteError(SystemReason("fsync " + tempPath, errno));
  if (file.Close() != 0) throw TWriteError(SystemReason("close " + tempPath, errno));

  // Opened before the rename so that a folder we cannot flush stops us while the old file stands.
  const std::string folder = FolderOf(path);
  TFileDescriptor folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folderFd.Get() < 0) throw TWriteError(SystemReason("cannot open folder " + folder, errno));

  if (::rename(tempPath.c_str(), path.c_str()) != 0) {
    throw TWriteError(SystemReason("cannot rename " + tempPath + " to " + path, errno));
  }
  temporary.Release();
  // Some file systems cannot flush a folder at all; the new file is in place by now either way.
  if (::fsync(folderFd.Get()) != 0 && errno != EINVAL) {
    throw TWriteError(SystemReason("fsync " + folder, errno));
  }
}

void WriteConfiguration(Console& console, SetupAnswers& answers, const DetectedNics& nics,
                        const InterfaceAnswers& interfaceAnswers, AssignmentMode mode,
                        bool displayOnly, const TPaths& paths) {
  // The update password is needed for nothing after this; wipe it whichever way we leave.
  struct TWipeUpdatePassword {
    std::string& Password;
    ~TWipeUpdatePassword() { Wipe(Password); }
  } wipeUpdatePassword{answers.UpdatePassword};

  std::string hash;
  try {
    hash = HashAdminPassword(answers.AdminPassword);
  } catch (const THashError& error) {
    console.Write("\n");
    WriteLine(console, std::string("FIRSTRUN: ") + error.what() + ".");
    throw TFatalExit(error.what(), 1);
  }
  Wipe(answers.AdminPassword);
  answers.AdminPassword = hash;

  if (displayOnly) {
    TWipedLines shown{BuildConfigLines(answers, hash, nics, interfaceAnswers, mode, true)};
    ShowLines(console, shown.Lines);
  } else {
    TWipedLines config{BuildConfigLines(answers, hash, nics, interfaceAnswers, mode)};
    try {
      ReplaceFileAtomically(paths.ConfigFilePath, config.Lines);
    } catch (const TWriteError& error) {
      WriteFailed(console, paths.ConfigFilePath, error);
    }
  }

  if (answers.UpdateUser.empty()) return;
  TWipedLines account{BuildUpdateAccountLines(answers)};
  try {
    ReplaceFileAtomically(paths.UpdateAccountFilePath, account.Lines);
  } catch (const TWriteError& error) {
    WriteFailed(console, paths.UpdateAccountFilePath, error);
  }
}
