/*
 * Reads JSON by recursive descent: one position moves forward through the text, and the first
 * character of each value picks the method that reads it. Each reading method returns false once
 * an error is recorded, and its callers pass that straight up, so the first failure is the one
 * reported. Objects and arrays call back into the value reader with a growing depth, which bounds
 * the recursion. The result is built in a local value and handed over only when the whole text has
 * been read.
 */
#include "json_value.h"

#include <cstdint>

namespace {

// Holds a view, not a copy, so the text must outlive the reader. One reader serves one parse,
// since the position is never reset.
class TJsonReader {
 public:
  explicit TJsonReader(std::string_view text) : Text_(text) {}

  std::string Parse(TJsonValue& value) {
    SkipSpace();
    if (!Value(value, 0)) return Error_;
    SkipSpace();
    if (Pos_ != Text_.size()) {
      Fail("text after the value");
      return Error_;
    }
    return {};
  }

 private:
  // Returns false so that a caller can record the error and leave in one statement. The byte
  // reported is the current position, so where that stands at the call matters.
  bool Fail(const std::string& reason) {
    Error_ = "json: " + reason + " at byte " + std::to_string(Pos_);
    return false;
  }

  void SkipSpace() {
    while (Pos_ < Text_.size() && (Text_[Pos_] == ' ' || Text_[Pos_] == '\t' ||
                                   Text_[Pos_] == '\n' || Text_[Pos_] == '\r')) {
      ++Pos_;
    }
  }

  bool Literal(std::string_view word) {
    // Compares just the word's length, so "truex" passes here and is refused by the caller, which
    // finds an x where the text, or a comma or bracket, should come.
    if (Text_.substr(Pos_, word.size()) != word) return Fail("not a value");
    Pos_ += word.size();
    return true;
  }

  // Expects leading space to be skipped already. Depth is the number of containers around this
  // value, 0 for the outermost one.
  bool Value(TJsonValue& value, int depth) {
    if (Pos_ >= Text_.size()) return Fail("end of text where a value belongs");
    switch (Text_[Pos_]) {
      case '{':
        return Object(value, depth + 1);
      case '[':
        return Array(value, depth + 1);
      case '"':
        value.Kind = TJsonValue::jkString;
        return String(value.Text);
      case 't':
        value.Kind = TJsonValue::jkBool;
        value.Bool = true;
        return Literal("true");
      case 'f':
        value.Kind = TJsonValue::jkBool;
        return Literal("false");
      case 'n':
        value.Kind = TJsonValue::jkNull;
        return Literal("null");
      // Anything else is tried as a number, so a stray character such as x or a closing bracket
      // gets its "not a value" error there.
      default:
        value.Kind = TJsonValue::jkNumber;
        return Number(value.Text);
    }
  }

  bool Object(TJsonValue& value, int depth) {
    // Depth counts this container too: 32 nested levels are read and the 33rd is refused. Scalars
    // add no level.
    if (depth > kMaxJsonDepth) return Fail("nested too deep");
    value.Kind = TJsonValue::jkObject;
    ++Pos_;
    SkipSpace();
    // The empty object is handled before the loop, because inside it a member name is required.
    // That is also why a trailing comma, as in {"a":1,}, is refused.
    if (Pos_ < Text_.size() && Text_[Pos_] == '}') {
      ++Pos_;
      return true;
    }
    while (true) {
      SkipSpace();
      if (Pos_ >= Text_.size() || Text_[Pos_] != '"') return Fail("not a member name");
      TJsonMember member;
      if (!String(member.Name)) return false;
      SkipSpace();
      if (Pos_ >= Text_.size() || Text_[Pos_] != ':') return Fail("no ':' after a member name");
      ++Pos_;
      SkipSpace();
      if (!Value(member.Value, depth)) return false;
      // Repeated names are all kept, in the order of the text; the lookup settles which one
      // counts.
      value.Members.push_back(std::move(member));
      SkipSpace();
      if (Pos_ < Text_.size() && Text_[Pos_] == ',') {
        ++Pos_;
        continue;
      }
      if (Pos_ < Text_.size() && Text_[Pos_] == '}') {
        ++Pos_;
        return true;
      }
      return Fail("no ',' or '}' after a member");
    }
  }

  bool Array(TJsonValue& value, int depth) {
    if (depth > kMaxJsonDepth) return Fail("nested too deep");
    value.Kind = TJsonValue::jkArray;
    ++Pos_;
    SkipSpace();
    // As with objects, only an empty array may close here: after a comma the loop demands another
    // value, so [1,] fails.
    if (Pos_ < Text_.size() && Text_[Pos_] == ']') {
      ++Pos_;
      return true;
    }
    while (true) {
      SkipSpace();
      TJsonValue item;
      if (!Value(item, depth)) return false;
      value.Items.push_back(std::move(item));
      SkipSpace();
      if (Pos_ < Text_.size() && Text_[Pos_] == ',') {
        ++Pos_;
        continue;
      }
      if (Pos_ < Text_.size() && Text_[Pos_] == ']') {
        ++Pos_;
        return true;
      }
      return Fail("no ',' or ']' after an item");
    }
  }

  // Reads exactly four digits, most significant first, shifting the earlier ones up by four bits:
  // 00e9 gives 0xe9.
  bool Hex4(uint32_t& code) {
    if (Pos_ + 4 > Text_.size()) return Fail("a short \\u escape");
    code = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = Text_[Pos_++];
      code <<= 4;
      if (c >= '0' && c <= '9') {
        code |= static_cast<uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        code |= static_cast<uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        code |= static_cast<uint32_t>(c - 'A' + 10);
      } else {
        return Fail("not a hexadecimal digit in a \\u escape");
      }
    }
    return true;
  }

  // Encodes in one to four bytes: the first carries the length mark and top bits, each further one
  // six bits. 0xe9 becomes 0xc3 0xa9. Surrogates must be combined or refused beforehand.
  static void AppendUtf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xc0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3f));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xe0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (code & 0x3f));
    } else {
      out += static_cast<char>(0xf0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (code & 0x3f));
    }
  }

  bool Escape(std::string& out) {
    if (Pos_ >= Text_.size()) return Fail("an escape at the end of the text");
    const char c = Text_[Pos_++];
    switch (c) {
      case '"':
      case '\\':
      case '/':
        out += c;
        return true;
      case 'b':
        out += '\b';
        return true;
      case 'f':
        out += '\f';
        return true;
      case 'n':
        out += '\n';
        return true;
      case 'r':
        out += '\r';
        return true;
      case 't':
        out += '\t';
        return true;
      case 'u': {
        uint32_t code = 0;
        if (!Hex4(code)) return false;
        // A low surrogate is valid only as the second half of a pair, which the branch below
        // consumes, so one met here stands alone.
        if (code >= 0xdc00 && code <= 0xdfff) return Fail("a lone low surrogate");
        if (code >= 0xd800 && code <= 0xdbff) {
          if (Text_.substr(Pos_, 2) != "\\u") return Fail("a high surrogate without its pair");
          Pos_ += 2;
          uint32_t low = 0;
          if (!Hex4(low)) return false;
          if (low < 0xdc00 || low > 0xdfff) return Fail("a high surrogate without its pair");
          code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
        }
        AppendUtf8(out, code);
        return true;
      }
      default:
        // Steps back so that the error names the byte of the unknown letter.
        --Pos_;
        return Fail("an unknown escape");
    }
  }

  // Appends to out, which the callers pass in empty, and leaves the position after the closing
  // quote.
  bool String(std::string& out) {
    ++Pos_;  // the opening quote
    while (Pos_ < Text_.size()) {
      const char c = Text_[Pos_];
      if (c == '"') {
        ++Pos_;
        return true;
      }
      // The cast matters where char is signed: bytes of UTF-8 from 0x80 up would be negative there
      // and be refused as control characters.
      if (static_cast<unsigned char>(c) < 0x20) return Fail("a control character in a string");
      ++Pos_;
      if (c == '\\') {
        if (!Escape(out)) return false;
      } else {
        out += c;
      }
    }
    return Fail("a string without its closing quote");
  }

  bool Digits() {
    const size_t start = Pos_;
    while (Pos_ < Text_.size() && Text_[Pos_] >= '0' && Text_[Pos_] <= '9') ++Pos_;
    return Pos_ > start;
  }

  bool Number(std::string& out) {
    const size_t start = Pos_;
    if (Pos_ < Text_.size() && Text_[Pos_] == '-') ++Pos_;
    // A leading zero stands alone, so 01 ends after the 0 and the 1 is refused by whoever reads
    // on.
    if (Pos_ < Text_.size() && Text_[Pos_] == '0') {
      ++Pos_;
    } else if (!Digits()) {
      // Returns to the start so that a lone minus is reported where the value began.
      Pos_ = start;
      return Fail("not a value");
    }
    if (Pos_ < Text_.size() && Text_[Pos_] == '.') {
      ++Pos_;
      if (!Digits()) return Fail("no digit after a decimal point");
    }
    if (Pos_ < Text_.size() && (Text_[Pos_] == 'e' || Text_[Pos_] == 'E')) {
      ++Pos_;
      if (Pos_ < Text_.size() && (Text_[Pos_] == '+' || Text_[Pos_] == '-')) ++Pos_;
      if (!Digits()) return Fail("no digit in an exponent");
    }
    out.assign(Text_.substr(start, Pos_ - start));
    return true;
  }

  std::string_view Text_;
  size_t Pos_ = 0;
  std::string Error_;
};

}  // namespace

const TJsonValue* TJsonValue::Find(std::string_view name) const {
  if (Kind != jkObject) return nullptr;
  for (const auto& [key, member] : Members) {
    if (key == name) return &member;
  }
  return nullptr;
}

std::optional<std::string> TJsonValue::StringOf(std::string_view name) const {
  const TJsonValue* member = Find(name);
  if (member == nullptr || member->Kind != jkString) return std::nullopt;
  return member->Text;
}

std::string ParseJson(std::string_view text, TJsonValue& value) {
  TJsonValue parsed;
  std::string error = TJsonReader(text).Parse(parsed);
  // On an error the caller's value keeps what it held before.
  if (error.empty()) value = std::move(parsed);
  return error;
}
