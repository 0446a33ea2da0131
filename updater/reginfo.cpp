/*
 * Reads the update account from its two lines and clears passwords from the objects that give them
 * up. ParseUpdateAccount walks the text line by line, lets ValueOf check and cut out each value,
 * and fills a local account that replaces the caller's only after both lines have passed. On an
 * early return that local account is destroyed, and its destructor wipes a password already read.
 */
#include "reginfo.h"

#include <utility>

#include "util/wipe.h"

namespace {

constexpr std::string_view kUserKey = "UPDATE_USER=";
constexpr std::string_view kPassKey = "UPDATE_PASS=";

std::string LineError(int line, std::string_view reason) {
  return "reginfo:" + std::to_string(line) + ": " + std::string(reason);
}

// Space (0x20) to tilde (0x7e) pass; a tab, a NUL and the bytes of a UTF-8 letter do not. An empty
// text passes, so ValueOf tests for that itself.
bool IsPrintableAscii(std::string_view value) {
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte > 0x7e) return false;
  }
  return true;
}

// The value of line number `line` when it is "key" and the value; the error otherwise.
std::string ValueOf(std::string_view text, int line, std::string_view key, std::string_view what,
                    std::string& value) {
  if (text.substr(0, key.size()) != key) {
    return LineError(line, "not an " + std::string(key) + " line");
  }
  const std::string_view raw = text.substr(key.size());
  // The next check would refuse a carriage return too; testing it first gives a file with Windows
  // line ends a message that names the cause.
  if (raw.find('\r') != std::string_view::npos) {
    return LineError(line, "a carriage return in the line");
  }
  if (!IsPrintableAscii(raw)) {
    return LineError(line,
                     "the " + std::string(what) + " holds a byte that is not printable ASCII");
  }
  if (raw.empty()) return LineError(line, "the " + std::string(what) + " is empty");
  value.assign(raw);
  return {};
}

}  // namespace

TUpdateAccount::~TUpdateAccount() { Wipe(Password); }

TUpdateAccount::TUpdateAccount(TUpdateAccount&& other) noexcept
    : User(std::move(other.User)), Password(std::move(other.Password)) {
  // Moving a short string copies its characters out of the object's own buffer, so the source can
  // still hold them until it is wiped.
  Wipe(other.Password);
}

TUpdateAccount& TUpdateAccount::operator=(TUpdateAccount&& other) noexcept {
  // On self-assignment the wipe would erase the very password that is to be kept.
  if (this != &other) {
    Wipe(Password);
    User = std::move(other.User);
    Password = std::move(other.Password);
    Wipe(other.Password);
  }
  return *this;
}

std::string ParseUpdateAccount(std::string_view text, TUpdateAccount& account) {
  TUpdateAccount parsed;
  std::string_view rest = text;
  for (int line = 1;; ++line) {
    if (rest.empty()) {
      if (line == 1) return LineError(1, "UPDATE_USER= is missing");
      if (line == 2) return LineError(2, "UPDATE_PASS= is missing");
      break;
    }
    if (line == 3) return LineError(3, "a third line; the file holds exactly two");
    const size_t end = rest.find('\n');
    if (end == std::string_view::npos)
      return LineError(line, "the line has no line feed at its end");
    const std::string_view current = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    std::string error = line == 1 ? ValueOf(current, 1, kUserKey, "user name", parsed.User)
                                  : ValueOf(current, 2, kPassKey, "password", parsed.Password);
    if (!error.empty()) return error;
    // HTTP basic authentication joins the two with a colon: the first one in it ends the name.
    if (line == 1 && parsed.User.find(':') != std::string::npos) {
      return LineError(1,
                       "the user name holds a colon, which HTTP basic authentication cannot carry");
    }
  }
  account = std::move(parsed);
  return {};
}
