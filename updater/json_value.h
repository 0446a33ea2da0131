#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A small strict JSON reader for what RAUC prints (its status and a bundle's information): the
// whole text must be one value; numbers are kept as their text.

struct TJsonMember;

/// One JSON value and, for arrays and objects, its members in the order of the text.
struct TJsonValue {
  enum TKind { jkNull, jkBool, jkNumber, jkString, jkArray, jkObject };
  TKind Kind = jkNull;
  bool Bool = false;
  /// The string's decoded UTF-8, or the number's text.
  std::string Text;
  std::vector<TJsonValue> Items;
  std::vector<TJsonMember> Members;

  /// The member of that name of an object (the first, when repeated); nullptr for none or when
  /// this is no object.
  const TJsonValue* Find(std::string_view name) const;
  /// The member's string, or nullopt when it is missing or not a string.
  std::optional<std::string> StringOf(std::string_view name) const;
};

/// One member of an object: its name and value.
struct TJsonMember {
  std::string Name;
  TJsonValue Value;
};

/// Nesting beyond this is refused, so that no input can exhaust the stack.
inline constexpr int kMaxJsonDepth = 32;

/// Parses text as one JSON value into value; empty on success, else "json: reason at byte N".
std::string ParseJson(std::string_view text, TJsonValue& value);
