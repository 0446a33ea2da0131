#include "bundle_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include "update_error.h"
#include "util/file_io.h"

namespace {

std::string Reason(const std::string& what) { return what + ": " + std::strerror(errno); }

struct TDirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

struct TDigestFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

std::string PartialPathOf(const std::string& folder, const std::string& sha256) {
  return folder + "/" + sha256 + ".partial";
}

void PrepareCache(const std::string& folder, const std::string& keep) {
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    throw TUpdateError(Reason("cannot make the download folder " + folder));
  }
  std::unique_ptr<DIR, TDirCloser> dir(opendir(folder.c_str()));
  if (!dir) throw TUpdateError(Reason("cannot read the download folder " + folder));
  // An older offer's download would only take the room the new one needs.
  while (const dirent* entry = readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || name == keep) continue;
    unlinkat(dirfd(dir.get()), name.c_str(), 0);
  }
}

uint64_t SizeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

void CheckRoom(const std::string& folder, uint64_t needed) {
  struct statvfs fs {};
  if (statvfs(folder.c_str(), &fs) != 0) throw TUpdateError(Reason("cannot look at " + folder));
  const uint64_t free = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
  if (free < needed) {
    throw TUpdateError("the disk of " + folder +
                       " is too full for the bundle: " + std::to_string(needed) +
                       " bytes needed, " + std::to_string(free) + " free; nothing was downloaded");
  }
}

std::string Sha256OfFile(const std::string& path) {
  TFileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.IsOpen()) throw TUpdateError(Reason("cannot read " + path));
  std::unique_ptr<EVP_MD_CTX, TDigestFree> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    throw TUpdateError("cannot compute a SHA-256 (libcrypto)");
  }
  std::array<char, 1 << 16> buffer{};
  for (;;) {
    const ssize_t got = read(file.Get(), buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      throw TUpdateError(Reason("cannot read " + path));
    }
    if (got == 0) break;
    EVP_DigestUpdate(context.get(), buffer.data(), static_cast<size_t>(got));
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest.data(), &length);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 0xf];
  }
  return text;
}
