/*
 * Turns the text of one panel reading into a TPanel and works out what its window shows.
 * ParsePanel cuts the text into lines and checks their widths, then the helpers each take one
 * piece off the front of the flags line. The wrap-around arithmetic is in Shown and CursorCell;
 * ParsePanel calls Shown to compare the window lines with the full rows.
 */
#include "panel_state.h"

namespace {

bool ParseFlag(std::string_view& line, std::string_view name, bool& flag) {
  std::string on = std::string(name) + "=on", off = std::string(name) + "=off";
  if (line.starts_with(on)) {
    flag = true;
    line.remove_prefix(on.size());
  } else if (line.starts_with(off)) {
    flag = false;
    line.remove_prefix(off.size());
  } else {
    return false;
  }
  return true;
}

// Three digits at most, so value cannot overflow; a fourth stays in line and makes the caller's
// next Skip fail. A sign is not a digit, so a parsed value is never negative.
bool ParseNumber(std::string_view& line, std::string_view name, int& value) {
  std::string prefix = std::string(name) + "=";
  if (!line.starts_with(prefix)) return false;
  line.remove_prefix(prefix.size());
  size_t digits = 0;
  value = 0;
  while (digits < line.size() && digits < 3 && line[digits] >= '0' && line[digits] <= '9') {
    value = value * 10 + (line[digits++] - '0');
  }
  line.remove_prefix(digits);
  return digits > 0;
}

bool Skip(std::string_view& line, char c) {
  if (line.empty() || line.front() != c) return false;
  line.remove_prefix(1);
  return true;
}

}  // namespace

// Needs full 40-cell rows and a Shift that is not negative. At shift 38, column 2 reads cell (38 +
// 2) % 40 = 0.
char TPanel::Shown(int row, int column) const {
  return Rows[row][static_cast<size_t>((Shift + column) % kRowCells)];
}

std::optional<TPanel> ParsePanel(std::string_view text) {
  std::string_view lines[5];
  for (std::string_view& line : lines) {
    size_t end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    line = text.substr(0, end);
    text.remove_prefix(end + 1);
  }
  // The widths must be checked before Shown indexes the rows below.
  if (!text.empty() || lines[0].size() != kVisibleCells || lines[1].size() != kVisibleCells ||
      lines[2].size() != kRowCells || lines[3].size() != kRowCells) {
    return std::nullopt;
  }
  TPanel panel;
  panel.Rows[0] = lines[2];
  panel.Rows[1] = lines[3];
  std::string_view flags = lines[4];
  // The chain fixes the order of the fields. Address has no upper limit here; CursorCell gives
  // nothing from 80 up.
  if (!ParseNumber(flags, "address", panel.Address) || !Skip(flags, ' ') ||
      !ParseNumber(flags, "shift", panel.Shift) || !Skip(flags, ' ') ||
      !ParseFlag(flags, "display", panel.Display) || !Skip(flags, ' ') ||
      !ParseFlag(flags, "cursor", panel.Cursor) || !Skip(flags, ' ') ||
      !ParseFlag(flags, "blink", panel.Blink) || !flags.empty() || panel.Shift >= kRowCells) {
    return std::nullopt;
  }
  // The emulator writes the window and the rows it comes from in one go; when they disagree the
  // file is not one state, and a picture of either half would lie.
  for (int row = 0; row < 2; ++row) {
    for (int column = 0; column < kVisibleCells; ++column) {
      if (lines[row][static_cast<size_t>(column)] != panel.Shown(row, column)) return std::nullopt;
    }
  }
  return panel;
}

std::optional<std::pair<int, int>> CursorCell(const TPanel& panel) {
  if (panel.Address < 0 || panel.Address >= 2 * kRowCells) return std::nullopt;
  int row = panel.Address / kRowCells;
  // Adding a row's length keeps the left side of the last % from going negative: address 1 at
  // shift 38 gives 1 - 38 + 40 = 3.
  int column = (panel.Address % kRowCells - panel.Shift + kRowCells) % kRowCells;
  if (column >= kVisibleCells) return std::nullopt;
  return std::pair{row, column};
}
