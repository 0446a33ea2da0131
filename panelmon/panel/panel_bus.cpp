/*
 * Turns control-register writes into latched bytes by comparing the inverted enable bit before and
 * after each write.
 */
#include "panel/panel_bus.h"

bool TPanelBus::WriteControl(uint8_t control, TLatched& latched) {
  bool enableWas = (Control_ & kEnableBit) == 0;
  bool enableIs = (control & kEnableBit) == 0;
  Control_ = control;
  if (!enableWas && enableIs) CharacterAtRise_ = (control & kSelectBit) == 0;
  if (!enableWas || enableIs) return false;
  latched.IsData = CharacterAtRise_;
  latched.Value = Data_;
  return true;
}
