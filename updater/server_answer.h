#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "version.h"

// The update server's answer to "which firmware is newest for this model": five lines in this
// order, each "KEY=value" ending in a line feed, nothing before, between or after them:
//   MODEL=GX-710
//   VERSION=2.00.58
//   BUNDLE=/bundles/GX-710/brackwall-2.00.58.raucb
//   SIZE=314572800
//   SHA256=<64 lower-case hexadecimal digits>
// BUNDLE is a path on the same server (never another host, so the account goes nowhere else).

/// The longest answer the client reads.
inline constexpr size_t kMaxAnswerBytes = 4096;

/// The newest firmware the server offers.
struct TOffer {
  std::string Model;
  TVersion Version;
  std::string BundlePath;
  uint64_t Size = 0;
  std::string Sha256;
};

/// Parses the whole answer into offer; empty on success, else "answer:LINE: reason".
std::string ParseServerAnswer(std::string_view text, TOffer& offer);

/// True for a model name: 1 to 32 letters, digits, '.', '_' and '-'.
bool IsModelName(std::string_view text);

/// True for a path on the server: '/' then segments of letters, digits, '.', '_' and '-', none
/// empty, "." or "..", at most 255 characters, not ending in '/'.
bool IsServerPath(std::string_view text);

/// True for the address of an update server: "https://" and a host name or IPv4 address with
/// an optional ":PORT", nothing after it.
bool IsServerUrl(std::string_view text);
