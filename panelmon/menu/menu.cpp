/*
 * Draws a two-row character menu and the plain screens its entries open, and answers presses with
 * steps for the loop that keeps the screen stack. Up and Down go through the navigation, which
 * changes the selection and reports how much of the display is stale; Show then moves the cursor
 * or redraws. Enter runs the entry's action and pushes the screen it makes. The first entry on
 * show is not stored: it is the item index minus the cursor row.
 */
#include "menu/menu.h"

#include <cstddef>
#include <stdexcept>

namespace {

constexpr size_t kCaptionWidth = kVisibleCells;
constexpr int kShiftsBeforeRest = 20;
constexpr int kRestTicks = 10;

}  // namespace

// Moving up never leaves the list, whatever its length.
TNavEffect TMenuNav::MoveUp(int /*count*/) {
  if (ItemIndex <= 0) return neNothing;
  --ItemIndex;
  // The selection moves within the two entries on show: index 2 on row 1 becomes index 1 on row 0,
  // and the top entry stays 1.
  if (CursorRow == 1) {
    CursorRow = 0;
    return neCursorOnly;
  }
  return neRedraw;
}

TNavEffect TMenuNav::MoveDown(int count) {
  // With no entries, count - 1 is -1, so index 0 already counts as the last and nothing moves.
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
  TLCDDisplay& lcd = Display();
  const size_t top = static_cast<size_t>(Nav_.ItemIndex - Nav_.CursorRow);
  lcd.SetCursor(kRow1Address);
  lcd.WriteWholeText(Items_[top]);
  if (top + 1 < Items_.size()) {
    lcd.SetCursor(kRow2Address);
    lcd.WriteWholeText(Items_[top + 1]);
  }
  // Writing moves the address past the text, so it is set back to the selected row before the
  // cursor is turned on.
  lcd.SetCursor(SelectedRowAddress());
  lcd.DisplayOn(true, true);
}

uint8_t TLCDMenu::SelectedRowAddress() const {
  return Nav_.CursorRow == 0 ? kRow1Address : kRow2Address;
}

void TLCDMenu::Show(TNavEffect effect) {
  switch (effect) {
    case neCursorOnly:
      Display().SetCursor(SelectedRowAddress());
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

TStep TLCDMenu::Press(TLCDButton button) {
  switch (button) {
    case btnEnter:
      // AddItem grows Items_ and Actions_ together, so one index serves both, and it has replaced
      // null actions, so there is a function to call.
      return TStep::Push(Actions_[static_cast<size_t>(Nav_.ItemIndex)](Display()));
    case btnEscape:
      // The display keeps its contents: what comes next draws over them.
      return TStep::Pop();
    case btnUp:
      MoveUp();
      break;
    case btnDown:
      MoveDown();
      break;
    case btnNone:
      break;
  }
  return TStep::Stay();
}

void OpenScreen(TLCDDisplay& display, std::string_view row1) {
  display.Clear();
  display.DisplayOn(false, false);
  display.SetCursor(kRow1Address);
  display.WriteWholeText(row1);
}

void OpenScreen(TLCDDisplay& display, std::string_view row1, std::string_view row2) {
  OpenScreen(display, row1);
  display.SetCursor(kRow2Address);
  display.WriteWholeText(row2);
}

void TStillScreen::Open() {
  if (Row2_.empty()) {
    OpenScreen(Display(), Row1_);
  } else {
    OpenScreen(Display(), Row1_, Row2_);
  }
}

TStep TStillScreen::Press(TLCDButton /*button*/) {
  if (ClearOnLeave_) Display().Clear();
  return TStep::Pop();
}

std::unique_ptr<TScreen> ShowUntilEscape(TLCDDisplay& display, std::string_view text) {
  return std::make_unique<TStillScreen>(display, std::string(text), std::string(), true);
}

std::unique_ptr<TScreen> NotImplemented(TLCDDisplay& display) {
  return ShowUntilEscape(display, "Not implemented");
}

void TScrollingScreen::Open() { OpenScreen(Display(), Row1_, Row2_); }

// The restore rewrote the cells on show only; the rest of each row is on show a moment later.
// Written over what they hold (the cleared cells as spaces), no cell on show changes.
void TScrollingScreen::Restored() {
  std::string row1(Row1_);
  std::string row2(Row2_);
  row1.resize(kRowCells, ' ');
  row2.resize(kRowCells, ' ');
  Display().SetCursor(kRow1Address);
  Display().WriteWholeText(row1);
  Display().SetCursor(kRow2Address);
  Display().WriteWholeText(row2);
}

TStep TScrollingScreen::Tick(TLCDButton held) {
  // Escape is not among Keys, so it arrives here while still held; the pop waits for its release,
  // and no shift comes in between.
  if (held == btnEscape) {
    Display().Clear();
    return TStep::PopAfterRelease();
  }
  // The 20th shift sets a pause of 10; the next ten ticks only count it down, and the one after
  // them shifts again.
  if (Pause_ == 0) {
    Display().ShiftLeft();
    if (++Steps_ == kShiftsBeforeRest) {
      Pause_ = kRestTicks;
      Steps_ = 0;
    }
  } else {
    --Pause_;
  }
  return TStep::Stay();
}
