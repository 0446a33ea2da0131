#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

inline constexpr int kRowCells = 40;
inline constexpr int kVisibleCells = 16;

/// One reading of the emulator's DIR/lcd.
struct TPanel {
  std::string Rows[2];  ///< all 40 cells of each row
  int Address = 0;
  int Shift = 0;
  bool Display = false;
  bool Cursor = false;
  bool Blink = false;

  /// The character in the visible window at row (0, 1) and column (0 to 15), shift applied.
  char Shown(int row, int column) const;
};

/// The five lines of DIR/lcd; nothing when the text is not one whole panel state (lines
/// missing or of the wrong width, visible rows that are not the window of the full rows).
std::optional<TPanel> ParsePanel(std::string_view text);

/// Row and column of the address counter in the visible window, when it is there.
std::optional<std::pair<int, int>> CursorCell(const TPanel& panel);
