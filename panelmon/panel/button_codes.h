#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

/// Button codes, decoded from the whole printer status byte.
enum TLCDButton : uint8_t { btnNone = 0, btnEnter = 1, btnEscape = 2, btnUp = 3, btnDown = 4 };

/// How the panel's wiring shows each button on the printer status register, and the word that
/// names it in the emulator's DIR/buttons file, the viewer and the benchmarks. The four pressed
/// values differ only in status bits 5 and 3; every other byte is no button.
struct TButtonStatus {
  TLCDButton Button;
  uint8_t Status;
  std::string_view Word;
};

inline constexpr std::array<TButtonStatus, 4> kButtonStatuses = {{
    {btnEnter, 0xE7, "enter"},
    {btnEscape, 0xC7, "escape"},
    {btnUp, 0xCF, "up"},
    {btnDown, 0xEF, "down"},
}};

/// The status byte with no button down: select (bit 4) high, unlike all four pressed values.
inline constexpr uint8_t kIdleStatus = 0xFF;

/// The button a status byte shows; btnNone for any byte but the four pressed values.
constexpr TLCDButton ButtonOfStatus(uint8_t status) {
  for (const TButtonStatus& entry : kButtonStatuses) {
    if (entry.Status == status) return entry.Button;
  }
  return btnNone;
}

/// The status byte of the button a word names; nothing for any other word.
constexpr std::optional<uint8_t> StatusOfWord(std::string_view word) {
  for (const TButtonStatus& entry : kButtonStatuses) {
    if (entry.Word == word) return entry.Status;
  }
  return std::nullopt;
}
