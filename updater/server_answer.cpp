/*
 * Turns the update server's five-line answer into an offer, and judges model names, bundle paths
 * and server addresses by the characters they may hold. ParseServerAnswer takes one line for each
 * key in table order, hands its value to the check for that key and collects the results in a
 * local offer, which replaces the caller's only when nothing follows the fifth line. Values are
 * neither trimmed nor unescaped, so a trailing carriage return or a '%' is refused rather than
 * repaired.
 */
#include "server_answer.h"

#include <array>

namespace {

// Sizes up to 2^53: exact in any JSON reader the status page may hand them to.
constexpr uint64_t kMaxSize = uint64_t{1} << 53;

bool IsNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

// Sixteen digits are enough for 2^53 = 9007199254740992, and even sixteen nines stay far below
// 2^64, so the sum cannot wrap. Refusing a leading zero also refuses the size 0. The caller's size
// is written only on success.
bool ParseSize(std::string_view text, uint64_t& size) {
  if (text.empty() || text.size() > 16 || text[0] == '0') return false;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value > kMaxSize) return false;
  size = value;
  return true;
}

bool IsSha256(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string LineError(size_t line, std::string_view reason) {
  return "answer:" + std::to_string(line) + ": " + std::string(reason);
}

}  // namespace

bool IsModelName(std::string_view text) {
  if (text.empty() || text.size() > 32) return false;
  for (char c : text) {
    if (!IsNameChar(c)) return false;
  }
  return true;
}

bool IsServerPath(std::string_view text) {
  if (text.size() < 2 || text.size() > 255 || text[0] != '/') return false;
  std::string_view rest = text.substr(1);
  while (true) {
    const size_t slash = rest.find('/');
    // Without a further slash the segment is the whole rest. "/a/b" gives "a" and "b" and ends
    // there; "/a/" leaves an empty last segment and "//host" an empty first one, so both are
    // refused.
    const std::string_view segment = rest.substr(0, slash);
    if (segment.empty() || segment == "." || segment == "..") return false;
    for (char c : segment) {
      if (!IsNameChar(c)) return false;
    }
    if (slash == std::string_view::npos) return true;
    rest.remove_prefix(slash + 1);
  }
}

std::string ParseServerAnswer(std::string_view text, TOffer& offer) {
  static constexpr std::array<std::string_view, 5> kKeys = {
      "MODEL=", "VERSION=", "BUNDLE=", "SIZE=", "SHA256="};
  if (text.size() > kMaxAnswerBytes) {
    return "answer: larger than " + std::to_string(kMaxAnswerBytes) + " bytes";
  }
  TOffer parsed;
  std::string_view rest = text;
  for (size_t i = 0; i < kKeys.size(); ++i) {
    const size_t line = i + 1;
    const std::string_view key = kKeys[i];
    // An empty rest means that the text ended cleanly after the line before, so the key is missing
    // rather than wrong.
    if (rest.empty()) return LineError(line, std::string(key) + " is missing");
    const size_t end = rest.find('\n');
    if (end == std::string_view::npos)
      return LineError(line, "the line has no line feed at its end");
    const std::string_view current = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    if (current.substr(0, key.size()) != key) {
      return LineError(line, "expected " + std::string(key));
    }
    const std::string_view value = current.substr(key.size());
    // The case numbers are positions in kKeys: a key moved or added there needs the same change
    // here.
    switch (i) {
      case 0:
        if (!IsModelName(value)) return LineError(line, "not a model name");
        parsed.Model = value;
        break;
      case 1: {
        std::optional<TVersion> version = ParseVersion(value);
        if (!version) return LineError(line, "not a version 2.00.N");
        parsed.Version = *version;
        break;
      }
      case 2:
        if (!IsServerPath(value)) return LineError(line, "not a bundle path on the server");
        parsed.BundlePath = value;
        break;
      case 3:
        if (!ParseSize(value, parsed.Size)) return LineError(line, "not a size in bytes");
        break;
      default:
        if (!IsSha256(value)) return LineError(line, "not a SHA-256 in lower-case hexadecimal");
        parsed.Sha256 = value;
        break;
    }
  }
  // Even a lone line feed counts as a sixth line.
  if (!rest.empty()) return LineError(kKeys.size() + 1, "a line after SHA256=");
  offer = std::move(parsed);
  return {};
}

bool IsServerUrl(std::string_view text) {
  constexpr std::string_view kScheme = "https://";
  if (text.substr(0, kScheme.size()) != kScheme) return false;
  std::string_view host = text.substr(kScheme.size());
  const size_t colon = host.find(':');
  if (colon != std::string_view::npos) {
    const std::string_view port = host.substr(colon + 1);
    // Five digits at most keep the number within 32 bits, and no leading zero rules out both "0"
    // and "080".
    if (port.empty() || port.size() > 5 || port[0] == '0') return false;
    uint32_t number = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return false;
      number = number * 10 + static_cast<uint32_t>(c - '0');
    }
    if (number > 65535) return false;
    host = host.substr(0, colon);
  }
  if (host.empty() || host.size() > 253 || host.front() == '.' || host.front() == '-' ||
      host.find("..") != std::string_view::npos) {
    return false;
  }
  // The host may hold no '/', '@' or bracket, so a path, a user name and an IPv6 address are
  // refused. Behind a port a path has already failed the digit test.
  for (char c : host) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
          c == '-')) {
      return false;
    }
  }
  return true;
}
