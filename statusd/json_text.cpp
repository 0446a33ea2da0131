/*
 * Appends JSON values to a string that the caller is building up. Text is taken one UTF-8 sequence
 * at a time: Utf8Length measures it, and AppendJsonString then copies, escapes or replaces it.
 * Numbers are formatted with to_chars, which ignores the locale, so the decimal sign is a point
 * everywhere.
 */
#include "json_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace {

// Length of the valid UTF-8 sequence at the front of text, 0 when it is not one.
size_t Utf8Length(std::string_view text) {
  // Reads the first byte unchecked, so text must not be empty.
  const auto b0 = static_cast<unsigned char>(text[0]);
  size_t length = 0;
  // The smallest code that needs this length; anything below it is an overlong form, as C0 80 is
  // for 0.
  uint32_t min = 0;
  uint32_t code = 0;
  if (b0 < 0x80) return 1;
  if ((b0 & 0xe0) == 0xc0) {
    length = 2, min = 0x80, code = b0 & 0x1f;
  } else if ((b0 & 0xf0) == 0xe0) {
    length = 3, min = 0x800, code = b0 & 0x0f;
  } else if ((b0 & 0xf8) == 0xf0) {
    length = 4, min = 0x10000, code = b0 & 0x07;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if ((b & 0xc0) != 0x80) return 0;
    code = (code << 6) | (b & 0x3f);
  }
  if (code < min || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0;
  return length;
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
  out += '"';
  while (!text.empty()) {
    const auto c = static_cast<unsigned char>(text[0]);
    const size_t length = Utf8Length(text);
    if (length == 0) {
      out += "\\ufffd";
      // Only one byte is skipped, so a good character after a broken start survives: C3 followed
      // by 'A' gives U+FFFD and then A.
      text.remove_prefix(1);
      continue;
    }
    if (c < 0x20 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&') {
      // A backslash, the u, four digits and the terminator take 7 bytes.
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  out += '"';
}

void AppendJsonNumber(std::string& out, double value) {
  if (!std::isfinite(value)) value = 0;
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, std::round(value * 10) / 10,
                                    std::chars_format::fixed, 1);
  // Fixed notation writes every digit, so a finite value such as 1e300 overruns the 64 characters
  // and becomes 0.
  if (error != std::errc()) {
    out += '0';
    return;
  }
  std::string_view text(buffer, static_cast<size_t>(end - buffer));
  if (text.size() > 2 && text.substr(text.size() - 2) == ".0") text.remove_suffix(2);
  out.append(text);
}

void AppendJsonInt(std::string& out, std::optional<int64_t> value) {
  if (!value) {
    out += "null";
    return;
  }
  // The longest int64_t takes 20 characters with its sign, so the conversion cannot run out of
  // room.
  char buffer[24];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, *value);
  (void)error;
  out.append(buffer, end);
}
