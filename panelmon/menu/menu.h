#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "menu/screen.h"
#include "panel/lcd_display.h"

/// A menu entry's action: makes the screen the entry opens, on the menu's display. Null means
/// "no action".
using TMenuAction = std::unique_ptr<TScreen> (*)(TLCDDisplay& display);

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
/// Up and Down move it, Enter opens the selected entry's screen, Escape leaves; each press acts
/// once released. Drawn again, with the same entry selected, when the entry's screen has gone.
class TLCDMenu : public TScreen {
 public:
  explicit TLCDMenu(TLCDDisplay& display) : TScreen(display) {}

  /// Appends an entry; a null action becomes NotImplemented.
  void AddItem(std::string_view caption, TMenuAction action);
  void Draw();
  void MoveUp();
  void MoveDown();

  int ItemIndex() const { return Nav_.ItemIndex; }
  int CursorRow() const { return Nav_.CursorRow; }

  void Open() override { Draw(); }
  [[gnu::hot]] TLCDButtonSet Keys() const override { return {btnEnter, btnEscape, btnUp, btnDown}; }
  TStep Press(TLCDButton button) override;

 private:
  // What a move asks of the display, done.
  void Show(TNavEffect effect);
  uint8_t SelectedRowAddress() const;

  std::vector<std::string> Items_;
  std::vector<TMenuAction> Actions_;
  TMenuNav Nav_;
};

/// The opening of every screen: cleared, cursor hidden, row 1 written from address 0.
void OpenScreen(TLCDDisplay& display, std::string_view row1);

/// The same, then row 2 written from address 40.
void OpenScreen(TLCDDisplay& display, std::string_view row1, std::string_view row2);

/// A screen that shows its rows until Escape; cleared on the way out when asked. An empty row2
/// leaves row 2 and the address as row 1's text left them.
class TStillScreen : public TScreen {
 public:
  TStillScreen(TLCDDisplay& display, std::string row1, std::string row2, bool clearOnLeave)
      : TScreen(display),
        Row1_(std::move(row1)),
        Row2_(std::move(row2)),
        ClearOnLeave_(clearOnLeave) {}

  void Open() override;
  TLCDButtonSet Keys() const override { return {btnEscape}; }
  TStep Press(TLCDButton button) override;

 private:
  std::string Row1_;
  std::string Row2_;
  bool ClearOnLeave_;
};

/// A one-row stand-by screen: the text until Escape, then a cleared display.
std::unique_ptr<TScreen> ShowUntilEscape(TLCDDisplay& display, std::string_view text);

/// "Not implemented" until Escape.
std::unique_ptr<TScreen> NotImplemented(TLCDDisplay& display);

/// The two rows given, each as wide as a whole display row, scrolled by one cell every poll
/// period and resting after 20 cells for ten periods, until Escape: then the display is cleared
/// (which also undoes the shift) and the screen goes once Escape is released. Other buttons do
/// nothing. After a restore it writes both whole rows again: every cell comes into view. The rows
/// must outlive the screen.
class TScrollingScreen : public TScreen {
 public:
  TScrollingScreen(TLCDDisplay& display, std::string_view row1, std::string_view row2)
      : TScreen(display), Row1_(row1), Row2_(row2) {}

  void Open() override;
  TStep Tick(TLCDButton held) override;
  void Restored() override;

 private:
  // Views of the fixed texts (the support rows live for the whole run): the texts stay in the
  // program as they are, rather than copied into each screen or folded into its code.
  std::string_view Row1_;
  std::string_view Row2_;
  int Steps_ = 0;
  int Pause_ = 0;
};
