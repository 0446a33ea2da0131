#include "menu/menu.h"

#include <cstddef>
#include <stdexcept>

#include "daemon.h"

namespace {

constexpr size_t kCaptionWidth = kVisibleCells;
constexpr uint32_t kPollMs = 100;
constexpr int kShiftsBeforeRest = 20;
constexpr int kRestPasses = 10;

}  // namespace

// Moving up never leaves the list, whatever its length.
TNavEffect TMenuNav::MoveUp(int /*count*/) {
  if (ItemIndex <= 0) return neNothing;
  --ItemIndex;
  if (CursorRow == 1) {
    CursorRow = 0;
    return neCursorOnly;
  }
  return neRedraw;
}

TNavEffect TMenuNav::MoveDown(int count) {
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
  text.resize(kCaptionWidth, ' ');
  return text;
}

void TLCDMenu::AddItem(std::string_view caption, TMenuAction action) {
  Items_.push_back(MenuCaption(caption));
  Actions_.push_back(action != nullptr ? action : NotImplemented);
}

void TLCDMenu::Draw() {
  if (Items_.empty()) throw std::runtime_error("a menu without entries cannot be drawn");
  TLCDDisplay& lcd = Panel();
  const size_t top = static_cast<size_t>(Nav_.ItemIndex - Nav_.CursorRow);
  lcd.SetCursor(kRow1Address);
  lcd.WriteWholeText(Items_[top]);
  if (top + 1 < Items_.size()) {
    lcd.SetCursor(kRow2Address);
    lcd.WriteWholeText(Items_[top + 1]);
  }
  lcd.SetCursor(SelectedRowAddress());
  lcd.DisplayOn(true, true);
}

uint8_t TLCDMenu::SelectedRowAddress() const {
  return Nav_.CursorRow == 0 ? kRow1Address : kRow2Address;
}

void TLCDMenu::Show(TNavEffect effect) {
  switch (effect) {
    case neCursorOnly:
      Panel().SetCursor(SelectedRowAddress());
      break;
    case neRedraw:
      Draw();
      break;
    case neNothing:
      break;
  }
}

void TLCDMenu::MoveUp() { Show(Nav_.MoveUp(static_cast<int>(Items_.size()))); }

void TLCDMenu::MoveDown() { Show(Nav_.MoveDown(static_cast<int>(Items_.size()))); }

void TLCDMenu::Run() {
  Draw();
  for (;;) {
    switch (WaitForKey(Panel(), {btnEnter, btnEscape, btnUp, btnDown})) {
      case btnEnter: {
        Actions_[static_cast<size_t>(Nav_.ItemIndex)]();
        // Some screens leave while their Escape is still down; that press has been used up there
        // and must not also leave this menu. A press that begins after the redraw is a new one.
        const bool held = Panel().ReadButton() != btnNone;
        Draw();
        if (held) Panel().WaitRelease();
        break;
      }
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
    display.RestoreIfDue();
    Delay(kPollMs);
    code = display.ReadButton();
  }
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
      lcd.Clear();
      lcd.WaitRelease();
      return;
    }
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

void OpenScreen(std::string_view row1) {
  TLCDDisplay& lcd = Panel();
  lcd.Clear();
  lcd.DisplayOn(false, false);
  lcd.SetCursor(kRow1Address);
  lcd.WriteWholeText(row1);
}

void OpenScreen(std::string_view row1, std::string_view row2) {
  OpenScreen(row1);
  TLCDDisplay& lcd = Panel();
  lcd.SetCursor(kRow2Address);
  lcd.WriteWholeText(row2);
}

void ShowUntilEscape(std::string_view text) {
  OpenScreen(text);
  TLCDDisplay& lcd = Panel();
  WaitForKey(lcd, {btnEscape});
  lcd.Clear();
}

void NotImplemented() { ShowUntilEscape("Not implemented"); }
