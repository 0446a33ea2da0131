#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

/// A fresh folder under the tests' temporary folder, removed with everything in it when the
/// object goes. Each test gets its own, so that no test sees another's files.
class TScratchFolder {
 public:
  explicit TScratchFolder(const std::string& prefix) {
    std::string pattern = testing::TempDir() + prefix + "_XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("cannot create a scratch folder from " + pattern);
    }
    Path_ = pattern;
  }
  ~TScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(Path_, ignored);
  }
  TScratchFolder(const TScratchFolder&) = delete;
  TScratchFolder& operator=(const TScratchFolder&) = delete;

  const std::string& Path() const { return Path_; }
  /// The path of name (which may hold folders) inside this folder.
  std::string PathOf(const std::string& name) const { return Path_ + "/" + name; }
  /// Creates the folders of relative, and those above it, inside this folder.
  void MakeFolders(const std::string& relative) const {
    std::filesystem::create_directories(PathOf(relative));
  }

 private:
  std::string Path_;
};
