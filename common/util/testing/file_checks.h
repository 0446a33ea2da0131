/*
 * Gives a test its own scratch folder, removed with the fixture, and helpers to write, read and
 * inspect files. WriteFile fails the test when the mode cannot be set. The reading helpers do not
 * fail: an unreadable file gives empty text, a missing folder an empty set, a failed stat mode 0.
 */
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "util/temp_dir.h"

// Files as the writers' tests look at them: content, rights, a folder's entries.

class FileTest : public testing::Test {
 protected:
  std::string PathOf(const std::string& name) const { return Scratch.PathOf(name); }

  std::set<std::string> Entries(const std::string& folder) const {
    std::set<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return names;
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.insert(name);
    }
    closedir(dir);
    return names;
  }

  TTempDir Scratch{"config_writer"};
  // Declared after Scratch because it is initialised from it.
  const std::string Folder = Scratch.Path().string();
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::string& content, mode_t mode) {
  std::ofstream(path, std::ios::binary) << content;
  // chmod sets exactly these bits, whereas the mode at creation is cut by the umask.
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

inline mode_t ModeOf(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}
