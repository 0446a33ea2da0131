#pragma once

#include <string>

#include "panel_state.h"

/// The visible window of the panel as an SVG picture of a backlit 16x2 character LCD: every cell
/// a 5x8 grid of dots, the characters in the controller's 5x7 shapes, the underline cursor where
/// the cursor is on and inside the window, and the blinking block over it when it blinks. The
/// same state always gives the same bytes, so pictures can be checked in and compared.
std::string PanelSvg(const TPanel& panel);

/// text made safe as XML character data: markup characters escaped, anything outside printable
/// ASCII shown as '?'.
std::string XmlText(std::string_view text);
