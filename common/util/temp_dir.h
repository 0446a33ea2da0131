#pragma once

// Scoped folders for the unit tests and benchmarks of every program.

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

/// A fresh folder of its own under the system's temporary folder, removed with all it holds when
/// the object goes.
class TTempDir {
 public:
  explicit TTempDir(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + ".XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("cannot create " + pattern + ": " + std::strerror(errno));
    }
    Path_ = pattern;
  }
  ~TTempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(Path_, ignored);
  }
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;

  const std::filesystem::path& Path() const { return Path_; }
  /// The path of name (which may hold folders) inside this folder.
  std::string PathOf(const std::string& name) const { return (Path_ / name).string(); }
  /// Creates the folders of relative, and those above it, inside this folder.
  void MakeFolders(const std::string& relative) const {
    std::filesystem::create_directories(Path_ / relative);
  }

 private:
  std::filesystem::path Path_;
};

/// A fresh folder that PANELMON_ROOT names for as long as the object lives, so that the daemon's
/// fixed paths are taken under it.
class TStagedRoot {
 public:
  explicit TStagedRoot(const std::string& prefix) : Dir_(prefix) {
    setenv("PANELMON_ROOT", Dir_.Path().c_str(), 1);
  }
  ~TStagedRoot() { unsetenv("PANELMON_ROOT"); }
  TStagedRoot(const TStagedRoot&) = delete;
  TStagedRoot& operator=(const TStagedRoot&) = delete;

  const std::filesystem::path& Path() const { return Dir_.Path(); }

 private:
  TTempDir Dir_;
};
