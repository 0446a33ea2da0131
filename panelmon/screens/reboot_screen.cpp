#include <memory>

#include "menu/menu.h"
#include "screens/screens.h"

namespace {

// The question polls at the panel's common pace: a press is held far longer than a poll period,
// and a faster poll would only cost the packet forwarding processor time while the question
// stands. Up and Down do nothing.
class TRebootScreen : public TScreen {
 public:
  using TScreen::TScreen;

  void Open() override { OpenScreen(Display(), "Reboot Firewall?", "ESC=N  Enter=Y"); }
  TLCDButtonSet Keys() const override {
    return Failed_ ? TLCDButtonSet{btnEscape} : TLCDButtonSet{btnEnter, btnEscape};
  }
  TStep Press(TLCDButton button) override {
    Display().Clear();
    if (button == btnEscape) return TStep::Pop();
    Display().DisplayOn(false, false);
    Display().WriteWholeText("Rebooting...");
    return TStep::Reboot();
  }
  // The reboot never started, so the panel must not claim it did. The daemon stays in charge of
  // the panel and the operator can try again.
  TStep RebootFailed() override {
    Failed_ = true;
    Display().SetCursor(kRow2Address);
    Display().WriteWholeText("Reboot failed");
    return TStep::Stay();
  }

 private:
  bool Failed_ = false;
};

}  // namespace

std::unique_ptr<TScreen> RebootFirewall(TLCDDisplay& display) {
  return std::make_unique<TRebootScreen>(display);
}
