// The floor of an unattended first boot: a bare program that writes the files firstrun writes, in
// the way firstrun writes them (an unnamed temporary, owner-only, written whole and flushed, named,
// renamed over the old file, the folder flushed), and nothing else. bench/firstrun_unattended.py
// runs it beside firstrun -A.
//
//   firstrun_write_floor FOLDER NAME CONTENT [NAME CONTENT]...
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "util/file_io.h"

namespace {

bool Replace(const std::string& folder, int folderFd, const std::string& name,
             const char* content) {
  const std::string path = folder + "/" + name;
  const std::string temporary = folder + "/." + name + ".tmp";
  ::unlink(temporary.c_str());
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool ok = ::fchmod(fd, 0600) == 0 && WriteAll(fd, content, std::strlen(content)) &&
                  ::fsync(fd) == 0 &&
                  ::linkat(fd, "", AT_FDCWD, temporary.c_str(), AT_EMPTY_PATH) == 0;
  ::close(fd);
  return ok && ::rename(temporary.c_str(), path.c_str()) == 0 && ::fsync(folderFd) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc % 2 != 0) {
    std::fputs("usage: firstrun_write_floor FOLDER NAME CONTENT [NAME CONTENT]...\n", stderr);
    return 2;
  }
  const std::string folder = argv[1];
  const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd < 0) return 1;
  for (int i = 2; i + 1 < argc; i += 2) {
    if (!Replace(folder, folderFd, argv[i], argv[i + 1])) {
      std::perror(argv[i]);
      return 1;
    }
  }
  ::close(folderFd);
  return 0;
}
