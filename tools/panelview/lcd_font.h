#pragma once

#include <array>
#include <cstdint>

/// The dot rows of one character cell, top first; bit 4 is the leftmost of the five columns.
/// Seven rows: the eighth row of a cell belongs to the cursor.
using TGlyph = std::array<uint8_t, 7>;

/// The glyph of a character code as the panel's controller draws it: the printable ASCII
/// characters, and the controller's question mark for anything else (the emulator writes no
/// other codes).
const TGlyph& GlyphOf(unsigned char code);
