#pragma once

#include <optional>
#include <string>
#include <string_view>

/// Appends text as a JSON string, quotes included; bytes below 0x20, quotes and backslashes are
/// escaped, and so are '<', '>' and '&', so that the text is safe inside a page too. Bytes that are
/// not valid UTF-8 become U+FFFD.
void AppendJsonString(std::string& out, std::string_view text);

/// Appends a rate with at most one decimal; a value that is not finite as 0.
void AppendJsonNumber(std::string& out, double value);

/// Appends the whole number, or null when there is none.
void AppendJsonInt(std::string& out, std::optional<int64_t> value);
