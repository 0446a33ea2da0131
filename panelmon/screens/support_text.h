#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "build_settings.h"
#include "panel/lcd_display.h"

/// One whole display row of the scrolling support text.
struct TSupportRow {
  std::array<char, kRowCells> Cells{};
  size_t Length = 0;
  constexpr std::string_view Text() const { return {Cells.data(), Length}; }
};

/// left, spaces up to 20 cells, then right; each part at most 20 characters.
constexpr TSupportRow ComposeSupportRow(std::string_view left, std::string_view right) {
  TSupportRow row;
  for (char& cell : row.Cells) cell = ' ';
  for (size_t i = 0; i < left.size() && i < 20; ++i) row.Cells[i] = left[i];
  for (size_t i = 0; i < right.size() && i < 20; ++i) row.Cells[20 + i] = right[i];
  row.Length = 20 + (right.size() < 20 ? right.size() : 20);
  return row;
}

static_assert(SupportWebAddress.size() <= 20 && SupportPhone.size() <= 20,
              "each support contact must fit half of a 40-cell display row");

/// Row 1: the model, then the web address 20 cells in; the window shifted by 20 shows it first.
inline constexpr TSupportRow SupportRow1 = ComposeSupportRow("Morvane GX-710", SupportWebAddress);
/// Row 2: the web address, then the phone number 20 cells in.
inline constexpr TSupportRow SupportRow2 = ComposeSupportRow(SupportWebAddress, SupportPhone);
