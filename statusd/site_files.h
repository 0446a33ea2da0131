#pragma once

#include <string_view>

/// One file of the page, built into the program.
struct TSiteFile {
  std::string_view Path;
  std::string_view ContentType;
  std::string_view Body;
};

/// The page's file served at path ("/" is the page itself), or nullptr.
const TSiteFile* FindSiteFile(std::string_view path);
