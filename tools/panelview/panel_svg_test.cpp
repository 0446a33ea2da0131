/*
 * Checks the pictures by reading the SVG text back instead of comparing whole files. MakePanel
 * builds a state, PanelSvg draws it, and CellsOf recovers the characters from the positions of the
 * glyph uses, while Count tells how often a piece of markup occurs. The last tests compare the
 * drawn dots with the font and check the font's own shapes. CellsOf and the cursor cases hold
 * picture positions as plain numbers, so a change of layout in the drawing code must be followed
 * here.
 */
#include "panel_svg.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>

#include "lcd_font.h"

namespace {

// Rows must have at most 40 characters: the subtraction is unsigned and would wrap to a huge
// padding length. The cursor stays off and the address and shift stay 0.
TPanel MakePanel(std::string row1, std::string row2) {
  TPanel panel;
  panel.Rows[0] = row1.append(40 - row1.size(), ' ');
  panel.Rows[1] = row2.append(40 - row2.size(), ' ');
  panel.Display = true;
  return panel;
}

// The picture read back: which glyph stands in which visible cell, as characters.
std::string CellsOf(const std::string& svg) {
  // Blank cells have no glyph use, so they keep the space set here.
  std::string cells(32, ' ');
  // The named delimiter is needed because the pattern contains a parenthesis followed by a quote,
  // which would end a plain raw string. Uses of the grid and the cursor do not match, as their ids
  // are not g and two hex digits.
  static const std::regex use(R"re(<use xlink:href="#g([0-9a-f]{2})" x="(\d+)" y="(\d+)"/>)re");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), use); it != std::sregex_iterator();
       ++it) {
    // Undoes the layout: cells start at 30 and lie 30 apart across and 50 down, so x 120 is column
    // 3 and y 80 is row 1.
    int column = (std::stoi((*it)[2]) - 30) / 30;
    int row = (std::stoi((*it)[3]) - 30) / 50;
    cells[static_cast<size_t>(row * 16 + column)] =
        static_cast<char>(std::stoi((*it)[1], nullptr, 16));
  }
  return cells;
}

size_t Count(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

TEST(PanelSvg, DrawsTheVisibleCellsOfBothRows) {
  std::string svg = PanelSvg(MakePanel(" Morvane GX-710 ", "  System Ready  "));
  EXPECT_EQ(CellsOf(svg), " Morvane GX-710   System Ready  ");
  // The cursor is off, so no blinking block adds a 33rd use of the grid.
  EXPECT_EQ(Count(svg, "xlink:href=\"#cell\""), 32u);
  // One definition per character used, however often it appears.
  EXPECT_EQ(Count(svg, "<path id=\"g65\""), 1u);
  // 20 is the space, which is neither defined nor placed.
  EXPECT_EQ(Count(svg, "<path id=\"g20\""), 0u);
  EXPECT_TRUE(svg.starts_with("<svg xmlns=\"http://www.w3.org/2000/svg\""));
  EXPECT_TRUE(svg.ends_with("</svg>\n"));
}

TEST(PanelSvg, AppliesTheShift) {
  TPanel panel =
      MakePanel("Morvane GX-710      www.morvane.com/help", "www.morvane.com/help+1 800 555 0199");
  panel.Shift = 20;
  std::string svg = PanelSvg(panel);
  // The second row shows 15 characters and one padding space; the title below has that space
  // trimmed.
  EXPECT_EQ(CellsOf(svg), "www.morvane.com/+1 800 555 0199 ");
  EXPECT_NE(svg.find("<title>www.morvane.com/\n+1 800 555 0199</title>"), std::string::npos);
  EXPECT_NE(svg.find("window shifted by 20 cells"), std::string::npos);

  // Shifted past the end of the rows, the window wraps to their first cells.
  panel.Shift = 30;
  // Cells 30 to 39 fill the first ten columns and cells 0 to 5 the other six.
  EXPECT_EQ(CellsOf(PanelSvg(panel)).substr(0, 16), "e.com/helpMorvan");
}

TEST(PanelSvg, DrawsTheCursorOnlyWhereTheControllerShowsIt) {
  struct TCase {
    const char* Name;
    int Address, Shift;
    bool Display, Cursor, Blink;
    const char* Cursor_;  // where the underline is drawn, or nothing
    bool Block;
  } cases[] = {
      {"off", 0, 0, true, false, false, nullptr, false},
      {"underline", 40, 0, true, true, false, "x=\"30\" y=\"80\"", false},
      {"blinking", 3, 0, true, true, true, "x=\"120\" y=\"30\"", true},
      {"blink without cursor", 3, 0, true, false, true, nullptr, false},
      {"display off", 0, 0, false, true, true, nullptr, false},
      {"outside the window", 56, 0, true, true, true, nullptr, false},
      {"brought into the window by the shift", 60, 20, true, true, true, "x=\"30\" y=\"80\"", true},
      {"moved out of the window by the shift", 0, 20, true, true, true, nullptr, false},
  };
  for (const TCase& c : cases) {
    TPanel panel = MakePanel("Version Menu", "Network Info");
    panel.Address = c.Address;
    panel.Shift = c.Shift;
    panel.Display = c.Display;
    panel.Cursor = c.Cursor;
    panel.Blink = c.Blink;
    std::string svg = PanelSvg(panel);
    std::string underline = "<use xlink:href=\"#cursor\" ";
    if (c.Cursor_ == nullptr) {
      // The '#' limits the search to uses; the definition is written id="cursor" without it.
      EXPECT_EQ(Count(svg, "#cursor"), 0u) << c.Name;
    } else {
      EXPECT_EQ(Count(svg, underline + c.Cursor_ + "/>"), 1u) << c.Name << "\n" << svg;
    }
    EXPECT_EQ(Count(svg, "<animate "), c.Block ? 1u : 0u) << c.Name;
    if (c.Block) {
      // The block covers the same cell as the underline, all its dots.
      EXPECT_EQ(Count(svg, std::string("<use xlink:href=\"#cell\" ") + c.Cursor_ + "><animate"), 1u)
          << c.Name;
    }
  }
}

TEST(PanelSvg, AnOffDisplayShowsOnlyUnlitCells) {
  TPanel panel = MakePanel("Rebooting...", "");
  panel.Display = false;
  std::string svg = PanelSvg(panel);
  EXPECT_EQ(CellsOf(svg), std::string(32, ' '));
  // Without a lit character there is nothing to define, although the row still holds text.
  EXPECT_EQ(Count(svg, "<path id=\"g"), 0u);
  EXPECT_NE(svg.find("<desc>display off, cursor off</desc>"), std::string::npos);
}

TEST(PanelSvg, EscapesTheTextOfTheTitle) {
  std::string svg = PanelSvg(MakePanel("a<b&c>d\"e'f", "</title><x>"));
  EXPECT_NE(svg.find("<title>a&lt;b&amp;c&gt;d&quot;e&apos;f\n&lt;/title&gt;&lt;x&gt;</title>"),
            std::string::npos)
      << svg;
  EXPECT_EQ(Count(svg, "<title>"), 1u);
  EXPECT_EQ(Count(svg, "</title>"), 1u);
  // The tag in the second row must not survive as markup anywhere in the picture, not only in the
  // title.
  EXPECT_EQ(svg.find("<x>"), std::string::npos);
  // The markup characters are drawn as what they are.
  EXPECT_EQ(CellsOf(svg).substr(0, 11), "a<b&c>d\"e'f");
}

TEST(XmlText, ShowsWhatXmlCannotCarryAsAQuestionMark) {
  // The bytes sit around the limits: 1f is just below the first printable character and 7f just
  // above the last.
  EXPECT_EQ(XmlText(std::string("a\x01\x1f\x7f\xe9z", 6)), "a????z");
  EXPECT_EQ(XmlText("plain text 0-9"), "plain text 0-9");
}

TEST(PanelSvg, DrawsACharacterOutsidePrintableAsciiAsTheQuestionMark) {
  std::string svg = PanelSvg(MakePanel(std::string("\x01\xff", 2), ""));
  EXPECT_EQ(Count(svg, "<path id=\"g01\" d=\""), 1u);
  std::regex path("<path id=\"g(01|ff)\" d=\"([^\"]*)\"/>");
  std::regex question("<path id=\"g3f\" d=\"([^\"]*)\"/>");
  // The matches point into the searched strings, so svg and reference must be named variables that
  // outlive them.
  std::smatch a, q;
  std::string reference = PanelSvg(MakePanel("?", ""));
  ASSERT_TRUE(std::regex_search(svg, a, path));
  ASSERT_TRUE(std::regex_search(reference, q, question));
  // Definitions come in code order, so the first match is the one for 01, and its path is compared
  // with that of a real '?'.
  EXPECT_EQ(a[2], q[1]);
}

TEST(PanelSvg, GlyphsHaveTheDotsOfTheFont) {
  // 32 characters a picture, until every printable one has been drawn.
  for (int first = 0x21; first <= 0x7E; first += 32) {
    std::string shown;
    for (int c = first; c < first + 32 && c <= 0x7E; ++c) shown += static_cast<char>(c);
    std::string svg =
        PanelSvg(MakePanel(shown.substr(0, 16), shown.size() > 16 ? shown.substr(16) : ""));
    for (char c : shown) {
      size_t dots = 0;
      for (uint8_t row : GlyphOf(static_cast<unsigned char>(c))) dots += std::popcount(row);
      char id[8];
      std::snprintf(id, sizeof id, "g%02x", static_cast<unsigned char>(c));
      std::smatch found;
      ASSERT_TRUE(std::regex_search(
          svg, found, std::regex(std::string("<path id=\"") + id + "\" d=\"([^\"]*)\"/>")))
          << id;
      // Each dot is one closed subpath, so the number of z in the path must equal the number of
      // bits set in the glyph.
      EXPECT_EQ(Count(found[1], "z"), dots) << c;
    }
  }
}

TEST(PanelSvg, StaysSmallEnoughToEmbed) {
  std::string all;
  for (int c = 0x21; c <= 0x7E; ++c) all += static_cast<char>(c);
  // 32 different characters on show, the cursor blinking: the largest picture there is.
  TPanel panel = MakePanel(all.substr(0, 16) + std::string(24, ' '), all.substr(16, 16));
  // Address and shift are 0, so the cursor is in the first cell and its path, underline and
  // animated block all count towards the size.
  panel.Cursor = panel.Blink = true;
  EXPECT_LT(PanelSvg(panel).size(), 16000u);
}

TEST(LcdFont, EveryPrintableCharacterHasItsOwnShape) {
  std::set<TGlyph> seen;
  for (int c = 0x20; c <= 0x7E; ++c) {
    const TGlyph& glyph = GlyphOf(static_cast<unsigned char>(c));
    // Only the low five bits are columns; the drawing code would silently skip a higher one.
    for (uint8_t row : glyph) EXPECT_EQ(row & ~0x1F, 0) << static_cast<char>(c);
    EXPECT_TRUE(seen.insert(glyph).second) << "'" << static_cast<char>(c) << "' repeats a shape";
    bool blank = std::all_of(glyph.begin(), glyph.end(), [](uint8_t row) { return row == 0; });
    // PanelSvg leaves out only the space, so any other blank glyph would be placed as an empty
    // path.
    EXPECT_EQ(blank, c == ' ') << static_cast<char>(c);
  }
}

}  // namespace
