/*
 * Runs button-driven menus on the two-row display. Entries are added first; then a loop waits for
 * a key and either moves the selection, calls the chosen action or leaves. Moves are worked out
 * apart from drawing and report how much of the display must change. LCD must be set before
 * anything is drawn.
 */
#include "menu.h"

#include <cstddef>
#include <stdexcept>

#include "daemon_state.h"
#include "screens/screens.h"

namespace {

constexpr size_t kCaptionWidth = 16;
constexpr uint8_t kRow2 = 40;
constexpr uint32_t kPollMs = 100;
constexpr int kShiftsBeforeRest = 20;
constexpr int kRestPasses = 10;
// Menus never stop a caption half-way, whatever is held.
constexpr TLCDButtonSet kNoStop{btnEscape};

// A menu drawn before the panel is open would write through a null driver.
TLCDDisplay& Panel() {
  if (LCD == nullptr) throw std::runtime_error("the front panel is not open");
  return *LCD;
}

}  // namespace

// Moving up never leaves the list, whatever its length.
TNavEffect TMenuNav::MoveUp(int /*count*/) {
  if (ItemIndex <= 0) return neNothing;
  --ItemIndex;
  // From the lower row the previous entry is already visible above, so the text stays; from the
  // upper row the window must scroll.
  if (CursorRow == 1) {
    CursorRow = 0;
    return neCursorOnly;
  }
  return neRedraw;
}

TNavEffect TMenuNav::MoveDown(int count) {
  // Also covers an empty list: with count 0, index 0 is not below -1.
  if (ItemIndex >= count - 1) return neNothing;
  ++ItemIndex;
  if (CursorRow == 0) {
    CursorRow = 1;
    return neCursorOnly;
  }
  return neRedraw;
}

std::string MenuCaption(std::string_view caption) {
  std::string text(caption.substr(0, kCaptionWidth));
  // Draw does not clear first, so the padding wipes out the old text: "Utilization" gets five
  // spaces.
  text.resize(kCaptionWidth, ' ');
  return text;
}

void TLCDMenu::AddItem(std::string_view caption, TMenuAction action) {
  Items_.push_back(MenuCaption(caption));
  // Run calls the action unchecked, so a null one is replaced here.
  Actions_.push_back(action != nullptr ? action : NotImplemented);
}

void TLCDMenu::Draw() {
  if (Items_.empty()) throw std::runtime_error("a menu without entries cannot be drawn");
  TLCDDisplay& lcd = Panel();
  // With entry 3 selected on the lower row, top is 2 and the rows show entries 2 and 3.
  const size_t top = static_cast<size_t>(Nav_.ItemIndex - Nav_.CursorRow);
  lcd.SetCursor(0);
  lcd.WriteText(Items_[top], false, kNoStop);
  if (top + 1 < Items_.size()) {
    lcd.SetCursor(kRow2);
    lcd.WriteText(Items_[top + 1], false, kNoStop);
  }
  // Writing text moves the address on, so the cursor is put back on the selected row.
  lcd.SetCursor(static_cast<uint8_t>(Nav_.CursorRow * kRow2));
  lcd.DisplayOn(true, true);
}

void TLCDMenu::MoveUp() {
  switch (Nav_.MoveUp(static_cast<int>(Items_.size()))) {
    case neCursorOnly:
      Panel().SetCursor(0);
      break;
    case neRedraw:
      Draw();
      break;
    case neNothing:
      break;
  }
}

void TLCDMenu::MoveDown() {
  switch (Nav_.MoveDown(static_cast<int>(Items_.size()))) {
    case neCursorOnly:
      Panel().SetCursor(kRow2);
      break;
    case neRedraw:
      Draw();
      break;
    case neNothing:
      break;
  }
}

void TLCDMenu::Run() {
  Draw();
  for (;;) {
    switch (WaitForKey(Panel(), {btnEnter, btnEscape, btnUp, btnDown})) {
      case btnEnter:
        Actions_[static_cast<size_t>(Nav_.ItemIndex)]();
        // The action may have drawn over the menu or hidden the cursor; the selection is
        // unchanged.
        Draw();
        break;
      case btnEscape:
        return;
      case btnUp:
        MoveUp();
        break;
      case btnDown:
        MoveDown();
        break;
      case btnNone:
        break;
    }
  }
}

TLCDButton WaitForKey(TLCDDisplay& display, TLCDButtonSet keys) {
  TLCDButton code = display.ReadButton();
  while (!keys.Contains(code)) {
    Delay(kPollMs);
    code = display.ReadButton();
  }
  // Waiting for the release makes one press count once, here and in whatever reads the buttons
  // next.
  display.WaitRelease();
  return code;
}

void ScrollUntilEscape() {
  TLCDDisplay& lcd = Panel();
  int steps = 0;
  int pause = 0;
  for (;;) {
    Delay(kPollMs);
    if (lcd.ReadButton() == btnEscape) {
      // Clearing also undoes the display shift built up by the scrolling.
      lcd.Clear();
      lcd.WaitRelease();
      return;
    }
    // After 20 shifts, ten passes only count down, so the next shift comes about 1.1 s after the
    // last.
    if (pause == 0) {
      lcd.ShiftLeft();
      if (++steps == kShiftsBeforeRest) {
        pause = kRestPasses;
        steps = 0;
      }
    } else {
      --pause;
    }
  }
}

void NotImplemented() {
  TLCDDisplay& lcd = Panel();
  lcd.Clear();
  lcd.DisplayOn(false, false);
  lcd.SetCursor(0);
  lcd.WriteText("Not implemented", false, kNoStop);
  WaitForKey(lcd, {btnEscape});
  lcd.Clear();
}

void MainMenu() {
  TLCDMenu menu;
  menu.AddItem("Version Menu", VersionMenu);
  menu.AddItem("Network Info", NetworkInfo);
  menu.AddItem("Utilization", Utilization);
  menu.AddItem("Support Info", SupportInfo);
  menu.AddItem("Reboot Firewall", RebootFirewall);
  menu.Run();
}
