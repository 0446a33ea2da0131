#pragma once

#include <cstdint>
#include <string_view>

/// Takes the next line, without its line feed, from the front of text; false once text is empty.
/// A last line without a line feed is a line too.
bool TakeLine(std::string_view& text, std::string_view& line);

/// Text without the blanks (spaces, tabs) around it.
std::string_view TrimBlanks(std::string_view text);

/// Takes one signed decimal number, after optional blanks, from the front of text. Values beyond
/// the signed 64-bit range are held at its ends. False, with text unchanged, when none is there.
bool TakeInt64(std::string_view& text, int64_t& value);
