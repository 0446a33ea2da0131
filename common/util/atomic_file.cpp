#include "util/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/file_io.h"
#include "util/wipe.h"

namespace {

constexpr mode_t PrivateFileMode = 0600;

std::string SystemReason(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

// Removes the named temporary unless the rename has taken it over.
class TTemporaryName {
 public:
  TTemporaryName() = default;
  ~TTemporaryName() {
    if (!Path_.empty()) ::unlink(Path_.c_str());
  }
  TTemporaryName(const TTemporaryName&) = delete;
  TTemporaryName& operator=(const TTemporaryName&) = delete;

  void Set(const std::string& path) { Path_ = path; }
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

std::string BaseNameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// An older writer named its temporaries ".NAME.tmp" and random digits.
bool IsRandomTemporaryName(std::string_view name, std::string_view fixedName) {
  if (name.size() <= fixedName.size() || name.substr(0, fixedName.size()) != fixedName) {
    return false;
  }
  for (char c : name.substr(fixedName.size())) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The owner's rights only, whatever the umask took away, then the content, on the disk.
void FillTemporary(int fd, const std::string& name, std::string_view content) {
  if (::fchmod(fd, PrivateFileMode) != 0) throw TWriteError(SystemReason("chmod " + name, errno));
  if (!WriteAll(fd, content.data(), content.size()))
    throw TWriteError(SystemReason("write " + name, errno));
  if (::fsync(fd) != 0) throw TWriteError(SystemReason("fsync " + name, errno));
}

void CloseTemporary(TFileDescriptor& file, const std::string& name) {
  if (!file.Close()) throw TWriteError(SystemReason("close " + name, errno));
}

// Gives an unnamed file its name. Linking by descriptor needs a capability that an unprivileged
// run lacks (ENOENT then); the descriptor's /proc link does the same without it.
bool LinkUnnamed(int fd, const std::string& path) {
  if (::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return true;
  if (errno != ENOENT && errno != EPERM) return false;
  const std::string procLink = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, procLink.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// Writes content into a file of no name in folder and names it tempPath: a writer killed or a
// power cut before the name exists leaves nothing behind. False when the file system has no
// unnamed files, for the caller to use a named temporary instead.
bool WriteUnnamedTemporary(const std::string& folder, const std::string& tempPath,
                           std::string_view content, TTemporaryName& temporary) {
  TFileDescriptor file(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, PrivateFileMode));
  if (!file.IsOpen()) {
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return false;
    throw TWriteError(SystemReason("cannot create a temporary in " + folder, errno));
  }
  FillTemporary(file.Get(), "the temporary in " + folder, content);
  if (!LinkUnnamed(file.Get(), tempPath)) {
    throw TWriteError(SystemReason("cannot link " + tempPath, errno));
  }
  temporary.Set(tempPath);
  CloseTemporary(file, tempPath);
  return true;
}

// O_EXCL after the leftover is gone: nothing else can have the file open, it never exists with
// wider rights than the owner's, and O_NOFOLLOW keeps a planted link from redirecting the write.
void WriteNamedTemporary(const std::string& tempPath, std::string_view content,
                         TTemporaryName& temporary) {
  TFileDescriptor file(::open(
      tempPath.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, PrivateFileMode));
  if (!file.IsOpen()) throw TWriteError(SystemReason("cannot create " + tempPath, errno));
  temporary.Set(tempPath);
  FillTemporary(file.Get(), tempPath, content);
  CloseTemporary(file, tempPath);
}

}  // namespace

std::string TemporaryPathOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string folderPrefix = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  return folderPrefix + "." + BaseNameOf(path) + ".tmp";
}

void RemoveLeftoverTemporaries(const std::string& path) {
  const std::string tempPath = TemporaryPathOf(path);
  ::unlink(tempPath.c_str());
  const std::string fixedName = BaseNameOf(tempPath);
  DIR* folder = ::opendir(FolderOf(path).c_str());
  if (folder == nullptr) return;
  while (const dirent* entry = ::readdir(folder)) {
    if (IsRandomTemporaryName(entry->d_name, fixedName)) {
      ::unlinkat(::dirfd(folder), entry->d_name, 0);
    }
  }
  ::closedir(folder);
}

void ReplaceFileAtomically(const std::string& path, const std::vector<std::string>& lines,
                           TTemporaryKind kind) {
  TWipedText content;
  for (const std::string& line : lines) {
    content.Text += line;
    content.Text += '\n';
  }

  // Opened first so that a folder we cannot flush stops us while the old file stands.
  const std::string folder = FolderOf(path);
  TFileDescriptor folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folderFd.IsOpen()) throw TWriteError(SystemReason("cannot open folder " + folder, errno));

  RemoveLeftoverTemporaries(path);
  const std::string tempPath = TemporaryPathOf(path);
  TTemporaryName temporary;
  const bool unnamed =
      kind == tkUnnamedFirst && WriteUnnamedTemporary(folder, tempPath, content.Text, temporary);
  if (!unnamed) WriteNamedTemporary(tempPath, content.Text, temporary);

  if (::rename(tempPath.c_str(), path.c_str()) != 0) {
    throw TWriteError(SystemReason("cannot rename " + tempPath + " to " + path, errno));
  }
  temporary.Release();
  // Some file systems cannot flush a folder at all; the new file is in place by now either way.
  if (::fsync(folderFd.Get()) != 0 && errno != EINVAL) {
    throw TWriteError(SystemReason("fsync " + folder, errno));
  }
}
