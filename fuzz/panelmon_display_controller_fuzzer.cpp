// The display controller's model fed with any sequence of latched bytes at any pace: its panel
// text always has its layout (16 + 16 visible cells, 40 + 40 cells, a status line with the
// address within 0..79 and the shift within 0..39), the visible rows are the shifted window on
// the cells, a byte latched while the controller is busy changes nothing, and each accepted byte
// does what its command says to the cells, the address and the shift (in the 4-bit interface, a
// byte is made of the high nibbles of two transfers).
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "panel/controller_model.h"

namespace {

using TRender = std::array<char, TDisplayController::kRenderCapacity>;

struct TPanel {
  std::string Visible[2];
  std::string Cells[2];
  int Address = -1;
  int Shift = -1;
  std::string Flags;
};

// The shortest and longest time the controller can stay busy after taking a byte.
constexpr int64_t kShortestBusy = 37;
constexpr int64_t kLongestBusy = 4100;
constexpr int64_t kSteps[16] = {0,   1,    36,   37,   40,   41,   42,   99,
                                100, 1519, 1520, 1521, 4099, 4100, 9999, 1000000};

int TakeNumber(std::string_view& text) {
  size_t digits = 0;
  int value = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9' && digits < 6) {
    value = value * 10 + (text[digits] - '0');
    ++digits;
  }
  Check(digits > 0, "the status line has a number");
  text.remove_prefix(digits);
  return value;
}

bool TakeWord(std::string_view& text, std::string_view word) {
  if (text.substr(0, word.size()) != word) return false;
  text.remove_prefix(word.size());
  return true;
}

TPanel Read(const TDisplayController& controller) {
  TRender out{};
  const size_t length = controller.Render(out);
  Check(length <= out.size(), "the panel text fits its buffer");
  std::string_view text(out.data(), length);
  TPanel panel;
  std::string* rows[4] = {&panel.Visible[0], &panel.Visible[1], &panel.Cells[0], &panel.Cells[1]};
  const size_t widths[4] = {16, 16, 40, 40};
  for (int i = 0; i < 4; ++i) {
    const size_t end = text.find('\n');
    Check(end == widths[i], "a row line has its width");
    *rows[i] = std::string(text.substr(0, end));
    for (char c : *rows[i]) Check(c >= 0x20 && c <= 0x7e, "a cell shows as printable ASCII");
    text.remove_prefix(end + 1);
  }
  Check(TakeWord(text, "address="), "the status line begins with the address");
  panel.Address = TakeNumber(text);
  Check(TakeWord(text, " shift="), "the shift follows");
  panel.Shift = TakeNumber(text);
  panel.Flags = std::string(text);
  Check(panel.Address >= 0 && panel.Address < 80, "the address stays within 0..79");
  Check(panel.Shift >= 0 && panel.Shift < 40, "the shift stays within 0..39");
  for (std::string_view flag : {" display=", " cursor=", " blink="}) {
    Check(TakeWord(text, flag), "the flags in their order");
    Check(TakeWord(text, "on") || TakeWord(text, "off"), "a flag is on or off");
  }
  Check(text == "\n", "the status line ends the text");
  for (int row = 0; row < 2; ++row) {
    for (int i = 0; i < 16; ++i) {
      Check(panel.Visible[row][static_cast<size_t>(i)] ==
                panel.Cells[row][static_cast<size_t>((panel.Shift + i) % 40)],
            "a visible row is the window from the shift on");
    }
  }
  return panel;
}

char CellAt(const TPanel& panel, int address) {
  return panel.Cells[address / 40][static_cast<size_t>(address % 40)];
}

bool SameCells(const TPanel& a, const TPanel& b) {
  return a.Cells[0] == b.Cells[0] && a.Cells[1] == b.Cells[1];
}

bool Same(const TPanel& a, const TPanel& b) {
  return SameCells(a, b) && a.Address == b.Address && a.Shift == b.Shift && a.Flags == b.Flags;
}

// What the byte's own bits say, with the writing direction and the target memory that earlier
// commands chose.
struct TMode {
  bool Increment = true;
  bool ShiftOnWrite = false;
  bool CharacterGenerator = false;
  // The 4-bit interface (a function set without its 8-bit flag), and the high nibble it holds.
  bool FourBit = false;
  bool HalfByte = false;
  uint8_t HighNibble = 0;
};

void CheckCommand(uint8_t value, const TPanel& before, const TPanel& after, TMode& mode) {
  if (value == 0x01) {
    Check(after.Cells[0] == std::string(40, ' ') && after.Cells[1] == std::string(40, ' '),
          "clear blanks every cell");
    Check(after.Address == 0 && after.Shift == 0, "clear homes the address and the shift");
    mode.Increment = true;
    mode.CharacterGenerator = false;
    return;
  }
  Check(SameCells(before, after), "only clear and characters change cells");
  if (value & 0x80) {
    Check(after.Address == (value & 0x7f) % 80, "set address, modulo 80");
    mode.CharacterGenerator = false;
  } else if (value & 0x40) {
    mode.CharacterGenerator = true;
  } else if (value & 0x20) {
    Check(Same(before, after), "a function set changes nothing shown");
    mode.FourBit = (value & 0x10) == 0;
  } else if (value & 0x10) {
    const int step = (value & 0x04) ? 1 : -1;
    if (value & 0x08) {
      Check(after.Address == before.Address, "a display shift keeps the address");
      Check(after.Shift == (before.Shift - step + 40) % 40, "a display shift moves the window");
    } else {
      Check(after.Shift == before.Shift, "a cursor move keeps the shift");
      Check(after.Address == (before.Address + step + 80) % 80, "a cursor move steps the address");
    }
  } else if (value & 0x08) {
    const std::string expected = std::string(" display=") + ((value & 4) ? "on" : "off") +
                                 " cursor=" + ((value & 2) ? "on" : "off") +
                                 " blink=" + ((value & 1) ? "on" : "off") + "\n";
    Check(after.Flags == expected, "display control sets the three flags");
  } else if (value & 0x04) {
    Check(Same(before, after), "entry mode changes nothing shown");
    mode.Increment = (value & 0x02) != 0;
    mode.ShiftOnWrite = (value & 0x01) != 0;
  } else if (value & 0x02) {
    Check(after.Address == 0 && after.Shift == 0, "return home");
    mode.CharacterGenerator = false;
  }
}

void CheckCharacter(uint8_t value, const TPanel& before, const TPanel& after, const TMode& mode) {
  if (mode.CharacterGenerator) {
    Check(Same(before, after), "a character for the character generator changes nothing shown");
    return;
  }
  const char shown = value >= 0x20 && value <= 0x7e ? static_cast<char>(value) : '?';
  Check(CellAt(after, before.Address) == shown, "a character lands at the address");
  for (int address = 0; address < 80; ++address) {
    if (address != before.Address) {
      Check(CellAt(after, address) == CellAt(before, address), "one character, one cell");
    }
  }
  const int step = mode.Increment ? 1 : -1;
  Check(after.Address == (before.Address + step + 80) % 80, "the address moves on");
  const int shift = mode.ShiftOnWrite ? (before.Shift + step + 40) % 40 : before.Shift;
  Check(after.Shift == shift, "the window follows only in shift-on-write mode");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TDisplayController controller;
  TPanel panel = Read(controller);
  Check(panel.Address == 0 && panel.Shift == 0, "power-on: address and shift 0");
  Check(panel.Flags == " display=off cursor=off blink=off\n", "power-on: display off");
  TMode mode;
  int64_t now = 0;
  bool taken = false;
  int64_t lastTaken = 0;
  for (size_t i = 0; i + 1 < size; i += 2) {
    const bool isData = (data[i] & 1) != 0;
    now += kSteps[(data[i] >> 1) & 15];
    uint8_t value = data[i + 1];
    const bool accepted = controller.Latch(isData, value, now);
    const TPanel after = Read(controller);
    if (taken && now - lastTaken < kShortestBusy)
      Check(!accepted, "a busy controller takes no byte");
    if (!taken || now - lastTaken >= kLongestBusy)
      Check(accepted, "an idle controller takes a byte");
    if (!accepted) {
      Check(Same(panel, after), "a lost byte changes nothing");
      continue;
    }
    if (mode.FourBit) {
      // Only D7-D4 count; the first half of a byte is only stored, and the
      // controller is not busy after it.
      if (!mode.HalfByte) {
        Check(Same(panel, after), "half a byte changes nothing");
        mode.HighNibble = static_cast<uint8_t>(value >> 4);
        mode.HalfByte = true;
        continue;
      }
      mode.HalfByte = false;
      value = static_cast<uint8_t>(mode.HighNibble << 4 | value >> 4);
    }
    taken = true;
    lastTaken = now;
    if (isData) {
      CheckCharacter(value, panel, after, mode);
    } else {
      CheckCommand(value, panel, after, mode);
    }
    panel = after;
  }
  return 0;
}
