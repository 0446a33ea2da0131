/*
 * Turns the update state into KEY=value lines and back, and settles a pending installation after a
 * reboot. Writing and reading share one table of result words, and messages pass the same cleaning
 * both ways, so a message is already in its cleaned form once it has been written. Reading is
 * strict: the first bad line refuses the whole text and leaves the caller's state as it was.
 * Settling changes the state in memory only, so the caller has to store it.
 */
#include "update_state.h"

#include <array>

namespace {

// Indexed by TResult, so the order must match the enum: rsFellBack is 5 and gives "fell-back".
constexpr std::array<std::string_view, 8> kResultWords = {
    "", "up-to-date", "available", "installed", "updated", "fell-back", "off", "failed"};

// Cuts first, then replaces byte for byte, so the result never exceeds kMaxStateMessage. A line
// feed becomes '?' too, so the text cannot start another KEY=value line.
std::string OneLine(std::string_view text) {
  std::string line;
  for (char c : text.substr(0, kMaxStateMessage)) {
    const auto byte = static_cast<unsigned char>(c);
    line += byte >= 0x20 && byte <= 0x7e ? c : '?';
  }
  return line;
}

std::string LineError(size_t line, std::string_view reason) {
  return "update-state:" + std::to_string(line) + ": " + std::string(reason);
}

// At most 18 digits keep the value below 10^18, so the int64_t arithmetic cannot overflow. seconds
// is written only on success.
bool ParseSeconds(std::string_view text, int64_t& seconds) {
  if (text.empty() || text.size() > 18 || (text.size() > 1 && text[0] == '0')) return false;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  seconds = value;
  return true;
}

bool IsBootId(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-')) return false;
  }
  return true;
}

}  // namespace

std::string_view ResultWord(TResult result) { return kResultWords[result]; }

std::vector<std::string> FormatUpdateState(const TUpdateState& state) {
  std::vector<std::string> lines;
  if (state.Checked > 0) lines.push_back("CHECKED=" + std::to_string(state.Checked));
  if (state.Result != rsNone) lines.push_back("RESULT=" + std::string(ResultWord(state.Result)));
  if (!state.Message.empty()) lines.push_back("MESSAGE=" + OneLine(state.Message));
  if (state.Available) lines.push_back("AVAILABLE=" + FormatVersion(*state.Available));
  if (state.Pending) lines.push_back("PENDING=" + FormatVersion(*state.Pending));
  if (!state.PendingBoot.empty()) lines.push_back("PENDING_BOOT=" + state.PendingBoot);
  if (state.Failed) lines.push_back("FAILED=" + FormatVersion(*state.Failed));
  if (!state.Other.empty()) lines.push_back("OTHER=" + OneLine(state.Other));
  return lines;
}

// Keys may come in any order, and a repeated key takes its last value. Empty text succeeds and
// sets state to its defaults.
std::string ParseUpdateState(std::string_view text, TUpdateState& state) {
  TUpdateState parsed;
  std::string_view rest = text;
  for (size_t line = 1; !rest.empty(); ++line) {
    const size_t end = rest.find('\n');
    // A last line without its line feed may have been cut short, so it is refused even when its
    // value looks whole.
    if (end == std::string_view::npos)
      return LineError(line, "the line has no line feed at its end");
    const std::string_view current = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    const size_t equals = current.find('=');
    if (equals == std::string_view::npos) return LineError(line, "not a KEY=value line");
    const std::string_view key = current.substr(0, equals);
    const std::string_view value = current.substr(equals + 1);
    auto version = [&](std::optional<TVersion>& field) {
      field = ParseVersion(value);
      return field.has_value();
    };
    bool good = true;
    if (key == "CHECKED") {
      good = ParseSeconds(value, parsed.Checked);
    } else if (key == "RESULT") {
      good = false;
      // Starts at 1 so that the empty word of rsNone cannot match: "RESULT=" is refused.
      for (size_t i = 1; i < kResultWords.size(); ++i) {
        if (value == kResultWords[i]) {
          parsed.Result = static_cast<TResult>(i);
          good = true;
        }
      }
    } else if (key == "MESSAGE") {
      parsed.Message = OneLine(value);
    } else if (key == "AVAILABLE") {
      good = version(parsed.Available);
    } else if (key == "PENDING") {
      good = version(parsed.Pending);
    } else if (key == "PENDING_BOOT") {
      good = IsBootId(value);
      parsed.PendingBoot = value;
    } else if (key == "FAILED") {
      good = version(parsed.Failed);
    } else if (key == "OTHER") {
      parsed.Other = OneLine(value);
    } else {
      return LineError(line, "unknown key " + OneLine(key.substr(0, 32)));
    }
    if (!good) return LineError(line, "not a value for " + std::string(key));
  }
  state = std::move(parsed);
  return {};
}

std::string ReconcileAfterBoot(TUpdateState& state, const TBootFacts& facts) {
  if (!state.Pending || facts.BootId.empty() || facts.BootId == state.PendingBoot) return {};
  if (!facts.Running) return {};
  const std::string pending = FormatVersion(*state.Pending);
  if (*facts.Running == *state.Pending) {
    // Its tries are still running until the slot is marked good: a later boot may yet fall back.
    if (facts.BootedGood != true) return {};
    state.Result = rsUpdated;
    state.Message = pending + " came up after the update and runs";
    // Both comparisons need Pending, so it is reset only after them. With 58 pending, an offer of
    // 58 or lower is dropped, while 59 stays.
    if (state.Failed == state.Pending) state.Failed.reset();
    if (state.Available && *state.Available <= *state.Pending) state.Available.reset();
    state.Pending.reset();
    state.PendingBoot.clear();
    return state.Message;
  }
  // Any running version other than the pending one, lower or higher, counts as a fallback,
  // whatever BootedGood says.
  state.Result = rsFellBack;
  state.Failed = state.Pending;
  state.Message = pending + " did not come up after the update; " + FormatVersion(*facts.Running) +
                  " runs again";
  state.Pending.reset();
  state.PendingBoot.clear();
  return state.Message;
}
