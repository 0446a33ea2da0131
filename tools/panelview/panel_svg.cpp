/*
 * Builds an SVG picture of the panel as one string. PanelSvg first collects the 32 visible
 * characters and the cursor's cell, then defines each dot pattern once as a path and places it
 * with use elements. Later elements cover earlier ones, so the order is bezel, backlight, unlit
 * dots, characters, then cursor. TDots writes the paths, and Use turns a cell's row and column
 * into picture units. No definition carries a colour: each takes the fill of the group it is used
 * in.
 */
#include "panel_svg.h"

#include <set>
#include <string_view>

#include "lcd_font.h"

namespace {

// All lengths in whole picture units, so the bytes never depend on how a number is printed.
constexpr int kDot = 4;
// A dot of 4 units and a gap of 1.
constexpr int kDotPitch = 5;
constexpr int kGlyphColumns = 5;
constexpr int kGlyphRows = 7;
constexpr int kCellRows = 8;  // the eighth dot row is the cursor's
// Five dot columns and one empty column: 5 * 5 + 5 = 30 units from one cell to the next. Rows are
// 8 * 5 + 2 * 5 = 50 units apart.
constexpr int kCellPitch = kGlyphColumns * kDotPitch + kDotPitch;
constexpr int kRowPitch = kCellRows * kDotPitch + 2 * kDotPitch;
constexpr int kBezel = 14;
constexpr int kMargin = 16;
constexpr int kOrigin = kBezel + kMargin;
// The 1 taken off is the gap after the last dot, which would otherwise widen the right margin: 15
// * 30 + 5 * 5 - 1 = 474. With margins and bezel the picture is 534 by 149.
constexpr int kCellsWidth = (kVisibleCells - 1) * kCellPitch + kGlyphColumns * kDotPitch - 1;
constexpr int kCellsHeight = kRowPitch + kCellRows * kDotPitch - 1;
constexpr int kWindowWidth = kCellsWidth + 2 * kMargin;
constexpr int kWindowHeight = kCellsHeight + 2 * kMargin;
constexpr int kWidth = kWindowWidth + 2 * kBezel;
constexpr int kHeight = kWindowHeight + 2 * kBezel;

constexpr std::string_view kBezelColour = "#26292b";
constexpr std::string_view kBacklightColour = "#b4cf45";
constexpr std::string_view kUnlitColour = "#a7c23c";
constexpr std::string_view kLitColour = "#1f2b17";
// The controller swaps the block and the character every 409.6 ms.
constexpr std::string_view kBlinkPeriod = "0.82s";

// One subpath per dot, each relative to the one before, starting at the cell's corner.
class TDots {
 public:
  void Add(int column, int row) {
    int x = column * kDotPitch, y = row * kDotPitch;
    // Closing a subpath with z returns the pen to where that subpath began, so the next move is
    // measured from the previous dot's corner, kept in X_ and Y_. Dots at columns 0 and 1 give "M0
    // 0h4v4h-4z" and "m5 0h4v4h-4z".
    Path_ += (Path_.empty() ? "M" : "m") + std::to_string(x - X_) + ' ' + std::to_string(y - Y_) +
             "h" + std::to_string(kDot) + "v" + std::to_string(kDot) + "h-" + std::to_string(kDot) +
             "z";
    X_ = x;
    Y_ = y;
  }
  const std::string& Path() const { return Path_; }

 private:
  std::string Path_;
  int X_ = 0, Y_ = 0;
};

// toRow is excluded: 0 to 8 fills the whole cell, 7 to 8 only the cursor's row.
std::string AllDots(int fromRow, int toRow) {
  TDots dots;
  for (int row = fromRow; row < toRow; ++row) {
    for (int column = 0; column < kGlyphColumns; ++column) dots.Add(column, row);
  }
  return dots.Path();
}

std::string GlyphDots(const TGlyph& glyph) {
  TDots dots;
  for (int row = 0; row < kGlyphRows; ++row) {
    for (int column = 0; column < kGlyphColumns; ++column) {
      // Bit 4 is column 0, so the mask moves right as the column grows: column 4 tests 0x01.
      if (glyph[static_cast<size_t>(row)] & (0x10 >> column)) dots.Add(column, row);
    }
  }
  return dots.Path();
}

// The letter in front is needed because an XML id may not begin with a digit. 'A' becomes g41; the
// code must be unsigned, or the shift could give a negative index.
std::string GlyphId(unsigned char code) {
  constexpr char kHex[] = "0123456789abcdef";
  return std::string("g") + kHex[code >> 4] + kHex[code & 0x0F];
}

// Leaves the element open, so the caller must end it with "/>" or add a child such as the blink
// animation. Row 1, column 0 lands at x 30, y 80.
std::string Use(std::string_view id, int row, int column) {
  return "<use xlink:href=\"#" + std::string(id) + "\" x=\"" +
         std::to_string(kOrigin + column * kCellPitch) + "\" y=\"" +
         std::to_string(kOrigin + row * kRowPitch) + "\"";
}

std::string Trimmed(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Rows and columns are told from 1, while cell counts from 0. The result goes into the picture
// unescaped, so it must stay free of markup characters.
std::string Description(const TPanel& panel, const std::optional<std::pair<int, int>>& cell) {
  std::string text = panel.Display ? "display on" : "display off";
  if (!panel.Cursor) {
    text += ", cursor off";
  } else if (cell) {
    text += ", cursor at row " + std::to_string(cell->first + 1) + " column " +
            std::to_string(cell->second + 1) + (panel.Blink ? ", blinking" : "");
  } else {
    text += ", cursor outside the window";
  }
  if (panel.Shift != 0) text += ", window shifted by " + std::to_string(panel.Shift) + " cells";
  return text;
}

}  // namespace

// Works byte by byte, so a character of several UTF-8 bytes becomes as many question marks. A
// newline also becomes '?', which is why PanelSvg puts the one in the title between two calls.
std::string XmlText(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        // XML has no way to carry most control characters, escaped or not.
        out += c >= 0x20 && c <= 0x7E ? c : '?';
    }
  }
  return out;
}

std::string PanelSvg(const TPanel& panel) {
  std::string window[2];
  for (int row = 0; row < 2; ++row) {
    for (int column = 0; column < kVisibleCells; ++column) {
      window[row] += panel.Shown(row, column);
    }
  }
  auto cell = CursorCell(panel);
  // CursorCell looks only at the address and shift, so the display and cursor flags are tested
  // here. The cursor's definition and its use both depend on this value; cell may be dereferenced
  // only when it is true.
  bool cursorShown = panel.Display && panel.Cursor && cell.has_value();

  // The set gives one definition per character, in code order, which keeps the output the same for
  // the same state. Spaces have no dots and are left out here and in the drawing loop alike.
  std::set<unsigned char> used;
  if (panel.Display) {
    for (const std::string& row : window) {
      for (char c : row) {
        if (c != ' ') used.insert(static_cast<unsigned char>(c));
      }
    }
  }

  std::string svg;
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\"";
  svg += " width=\"" + std::to_string(kWidth) + "\" height=\"" + std::to_string(kHeight) +
         "\" viewBox=\"0 0 " + std::to_string(kWidth) + ' ' + std::to_string(kHeight) + "\">\n";
  // The title carries the window's text even when the display is off.
  svg +=
      "<title>" + XmlText(Trimmed(window[0])) + "\n" + XmlText(Trimmed(window[1])) + "</title>\n";
  svg += "<desc>" + Description(panel, cell) + "</desc>\n";
  svg += "<defs>\n";
  svg += "<path id=\"cell\" d=\"" + AllDots(0, kCellRows) + "\"/>\n";
  if (cursorShown) {
    svg += "<path id=\"cursor\" d=\"" + AllDots(kCellRows - 1, kCellRows) + "\"/>\n";
  }
  for (unsigned char code : used) {
    // The id comes from the code itself, so two codes drawn as the question mark still have
    // separate definitions.
    svg += "<path id=\"" + GlyphId(code) + "\" d=\"" + GlyphDots(GlyphOf(code)) + "\"/>\n";
  }
  svg += "</defs>\n";
  svg += "<rect width=\"" + std::to_string(kWidth) + "\" height=\"" + std::to_string(kHeight) +
         "\" rx=\"10\" fill=\"" + std::string(kBezelColour) + "\"/>\n";
  svg += "<rect x=\"" + std::to_string(kBezel) + "\" y=\"" + std::to_string(kBezel) +
         "\" width=\"" + std::to_string(kWindowWidth) + "\" height=\"" +
         std::to_string(kWindowHeight) + "\" rx=\"4\" fill=\"" + std::string(kBacklightColour) +
         "\"/>\n";

  svg += "<g fill=\"" + std::string(kUnlitColour) + "\">\n";
  for (int row = 0; row < 2; ++row) {
    // Every cell gets its full grid of unlit dots, also under characters; the lit dots fall on
    // exactly the same places and cover them.
    for (int column = 0; column < kVisibleCells; ++column) svg += Use("cell", row, column) + "/>\n";
  }
  svg += "</g>\n";

  svg += "<g fill=\"" + std::string(kLitColour) + "\">\n";
  if (panel.Display) {
    for (int row = 0; row < 2; ++row) {
      for (int column = 0; column < kVisibleCells; ++column) {
        char c = window[row][static_cast<size_t>(column)];
        if (c != ' ') svg += Use(GlyphId(static_cast<unsigned char>(c)), row, column) + "/>\n";
      }
    }
  }
  if (cursorShown) {
    svg += Use("cursor", cell->first, cell->second) + "/>\n";
    if (panel.Blink) {
      // Static viewers show the first phase, the block, as a photograph would half the time.
      svg += Use("cell", cell->first, cell->second) +
             "><animate attributeName=\"opacity\" values=\"1;0\" dur=\"" +
             std::string(kBlinkPeriod) +
             "\" calcMode=\"discrete\" repeatCount=\"indefinite\"/></use>\n";
    }
  }
  svg += "</g>\n";
  svg += "</svg>\n";
  return svg;
}
