#pragma once

#include <string_view>

#include "lcd_display.h"

/// A set for writes that must never stop half-way, whatever button is held.
inline constexpr TLCDButtonSet kWholeText{btnEscape};

/// The panel the screens draw on; throws std::runtime_error while it is not open.
TLCDDisplay& ScreenPanel();

/// The opening of every fixed screen: cleared, cursor hidden, row 1 from address 0 and row 2 from
/// address 40.
void OpenScreen(std::string_view row1, std::string_view row2);
