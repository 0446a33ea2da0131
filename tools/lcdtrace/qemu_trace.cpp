/*
 * Turns one line of the trace into a port write by eating it from the left. The small Take
 * functions each remove what they recognise from the front of the view, and the parsers chain
 * them, stopping at the first mismatch. The event name splits the line: the arguments after it are
 * checked first, then the time stamp before it.
 */
#include "qemu_trace.h"

#include <charconv>

namespace {

constexpr std::string_view kEvent = "parallel_ioport_write ";

// Takes the longest run of digits: "0a val" in base 16 gives 10 and leaves " val". A sign, a
// leading space or an overflow fails and leaves text as it was.
bool TakeNumber(std::string_view& text, int base, uint64_t& value) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc() || end == text.data()) return false;
  text.remove_prefix(static_cast<size_t>(end - text.data()));
  return true;
}

bool TakeLiteral(std::string_view& text, std::string_view literal) {
  if (!text.starts_with(literal)) return false;
  text.remove_prefix(literal.size());
  return true;
}

// The name includes the 0x, which from_chars does not accept itself. A value like 0x1ff is refused
// rather than cut to 0xff.
bool TakeHexByte(std::string_view& text, std::string_view name, uint64_t& value) {
  return TakeLiteral(text, name) && TakeNumber(text, 16, value) && value <= 0xFF;
}

// "write [SW] addr 0x02 val 0x0a": SW is QEMU's emulated port, the only kind a guest has here.
bool ParseArguments(std::string_view text, TPortWrite& write) {
  uint64_t address = 0, value = 0;
  if (!TakeLiteral(text, "write [")) return false;
  size_t close = text.find("] ");
  if (close == std::string_view::npos) return false;
  text.remove_prefix(close + 2);
  if (!TakeHexByte(text, "addr 0x", address) || !TakeHexByte(text, " val 0x", value)) return false;
  // A carriage return may end the line; anything else left over means a damaged line.
  if (!text.empty() && text != "\r") return false;
  write.Register = static_cast<unsigned>(address);
  write.Value = static_cast<uint8_t>(value);
  return true;
}

// "PID@SECONDS.MICROS:" with the microseconds always six digits.
bool ParseStamp(std::string_view stamp, int64_t& micros) {
  uint64_t pid = 0, seconds = 0, fraction = 0;
  if (!TakeNumber(stamp, 10, pid) || !TakeLiteral(stamp, "@") || !TakeNumber(stamp, 10, seconds) ||
      !TakeLiteral(stamp, ".")) {
    return false;
  }
  // Six digits and the colon. With a digit lost, .61109 would otherwise count as 61109
  // microseconds instead of 611090.
  if (stamp.size() != 7 || stamp.back() != ':') return false;
  stamp.remove_suffix(1);
  if (!TakeNumber(stamp, 10, fraction) || !stamp.empty()) return false;
  micros = static_cast<int64_t>(seconds) * 1'000'000 + static_cast<int64_t>(fraction);
  return true;
}

}  // namespace

TTraceLine ParseTraceLine(std::string_view line, TPortWrite& write) {
  size_t event = line.find(kEvent);
  if (event == std::string_view::npos) return tlOther;
  // Filled apart from write, so that the caller's value changes only when the whole line is good.
  TPortWrite parsed;
  if (!ParseArguments(line.substr(event + kEvent.size()), parsed)) return tlOther;
  if (event == 0) return tlUntimed;
  if (!ParseStamp(line.substr(0, event), parsed.Micros)) return tlOther;
  write = parsed;
  return tlWrite;
}
