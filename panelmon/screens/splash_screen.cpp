#include "menu/menu.h"
#include "screens/screens.h"

namespace {

class TSplashScreen : public TScreen {
 public:
  using TScreen::TScreen;

  // Neither a clear nor a change of the cursor mode: the two 16-character texts overwrite the
  // visible cells, and the writing leaves the address at 56, outside them.
  void Open() override {
    Display().SetCursor(kRow1Address);
    Display().WriteWholeText(" Morvane GX-710 ");
    Display().SetCursor(kRow2Address);
    Display().WriteWholeText("  System Ready  ");
  }
  [[gnu::hot]] TLCDButtonSet Keys() const override { return {btnEnter, btnEscape, btnUp, btnDown}; }
  // The press that opens the menu has been waited out, so it does not also act inside it.
  TStep Press(TLCDButton /*button*/) override { return TStep::Push(MainMenu(Display())); }
};

}  // namespace

std::unique_ptr<TScreen> Splash(TLCDDisplay& display) {
  return std::make_unique<TSplashScreen>(display);
}
