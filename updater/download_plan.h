#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// The resumable download of a bundle: what is on the disk already decides where it goes on.

/// Where the download of a bundle of expected bytes goes on when partial bytes of it are kept:
/// there, or from the start when the kept file is longer than the bundle (not this bundle's).
uint64_t ResumeOffset(uint64_t partial, uint64_t expected);

/// The parts of "bytes FIRST-LAST/TOTAL", the value of a Content-Range header.
struct TContentRange {
  uint64_t First = 0;
  uint64_t Last = 0;
  std::optional<uint64_t> Total;  // none for "*"
};

/// Parses a Content-Range value; nullopt for anything that is not one satisfied byte range.
std::optional<TContentRange> ParseContentRange(std::string_view value);
