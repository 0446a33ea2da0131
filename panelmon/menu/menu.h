#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "panel/lcd_display.h"

/// A menu entry's action or a screen: no arguments, no result. Null means "no action".
using TMenuAction = void (*)();

/// What a move asks of the display.
enum TNavEffect { neNothing, neCursorOnly, neRedraw };

/// The selection of a two-row menu of Count entries; pure, so the navigation table is testable.
struct TMenuNav {
  int ItemIndex = 0;
  int CursorRow = 0;
  TNavEffect MoveUp(int count);
  TNavEffect MoveDown(int count);
};

/// Caption cut or padded with spaces to exactly 16 characters.
std::string MenuCaption(std::string_view caption);

/// A list of 16-character captions shown two at a time, with a blinking cursor on the selection.
/// Draws through the global LCD (Panel()).
class TLCDMenu {
 public:
  /// Appends an entry; a null action becomes NotImplemented.
  void AddItem(std::string_view caption, TMenuAction action);
  /// Draws and handles buttons until Escape; Enter runs the selected entry and redraws, and a
  /// button still held when the entry returns is waited out, never taken as a press of its own.
  void Run();
  void Draw();
  void MoveUp();
  void MoveDown();

  int ItemIndex() const { return Nav_.ItemIndex; }
  int CursorRow() const { return Nav_.CursorRow; }

 private:
  // What a move asks of the display, done.
  void Show(TNavEffect effect);
  uint8_t SelectedRowAddress() const;

  std::vector<std::string> Items_;
  std::vector<TMenuAction> Actions_;
  TMenuNav Nav_;
};

/// Waits until a button of keys is pressed, then for the release; returns its code. The display is
/// restored while it waits (RestoreIfDue).
TLCDButton WaitForKey(TLCDDisplay& display, TLCDButtonSet keys);

/// Scrolls the already written two-row text one cell every 100 ms, resting after 20 cells, until
/// Escape; then clears the display.
void ScrollUntilEscape();

/// The opening of every screen: cleared, cursor hidden, row 1 written from address 0.
void OpenScreen(std::string_view row1);

/// The same, then row 2 written from address 40.
void OpenScreen(std::string_view row1, std::string_view row2);

/// A one-row stand-by screen: the text until Escape, then a cleared display.
void ShowUntilEscape(std::string_view text);

/// "Not implemented" until Escape.
void NotImplemented();
