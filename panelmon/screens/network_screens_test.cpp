/*
 * Drives the per-device network screen from a menu on a scripted clock, with its figures supplied
 * by the functions below. TNetFigures holds plain function pointers, so those functions take their
 * state from namespace variables, which must be set before Enter opens the screen. The tests then
 * hold buttons or let ticks pass, and compare the rows, the times of the row 2 writes or the depth
 * of open screens.
 */
#include "screens/network_screens.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "menu/menu.h"
#include "testing/scripted_display.h"

namespace {

// The interfaces and their counters as the test sets them; each reading is stamped with the
// scripted clock, and eth0's counters grow at fixed rates of that clock.
std::vector<std::string> ScriptedDevices;

std::vector<std::string> Devices() { return ScriptedDevices; }

bool Read(std::string_view name, TIfCounters& counters) {
  if (name == "gone") return false;
  const int64_t ms = ScriptedNowMs;
  // eth0: 100 bytes and 10 packets in, 2000 bytes and 50 packets out a second; others idle.
  const bool busy = name == "eth0";
  // In the 900 ms between two refreshes this grows by 90 bytes, shown as 100 a second; TxBytes
  // grows by 1800, shown as 2k.
  counters.RxBytes = 1000 + (busy ? ms / 10 : 0);
  counters.RxPackets = 10 + (busy ? ms / 100 : 0);
  counters.TxBytes = 2000 + (busy ? ms * 2 : 0);
  counters.TxPackets = 20 + (busy ? ms / 20 : 0);
  counters.Seconds = static_cast<int32_t>(1'700'000'000 + ms / 1000);
  counters.Millis = static_cast<int32_t>(ms % 1000);
  return true;
}

std::string Address(std::string_view name) { return name == "eth0" ? "10.11.12.13" : "0.0.0.0"; }

// Opened is given only the display, so the wanted view reaches it through this variable.
TNetView ViewUnderTest = nvDataRates;

std::unique_ptr<TScreen> Opened(TLCDDisplay& display) {
  return DeviceScreen(display, ViewUnderTest, {Devices, Read, Address});
}

class NetworkScreenTest : public ScriptedDisplayTest {
 protected:
  void Open(TNetView view, std::vector<std::string> devices) {
    ViewUnderTest = view;
    ScriptedDevices = std::move(devices);
    auto menu = std::make_unique<TLCDMenu>(Display);
    menu->AddItem("Network screen", Opened);
    Start(std::move(menu));
    Press(btnEnter);
    // The screen draws during the last tick of the press, after which the clock moves on one poll
    // period; taking that off gives the time of the opening draw.
    Opened_ = ScriptedNowMs - kPollPeriodMs;
  }
  std::string Row(int row) const { return Port.Lines()[static_cast<size_t>(row)]; }

  int64_t Opened_ = 0;
};

TEST_F(NetworkScreenTest, TheRatesAreReadAboutEvery0_9SecondsOverTheIntervalSinceTheLast) {
  Open(nvDataRates, {"eth0", "eth1"});
  // The first figures cover only the moment since the reading taken as the screen opened.
  EXPECT_EQ(Shown(),
            "eth0 Bps rate   |r:    0 t:    0 |address=55 shift=0 display=on cursor=off blink=off");
  Ticks(8);
  EXPECT_EQ(Row(1), "r:    0 t:    0 ");
  Tick();
  EXPECT_EQ(Row(1), "r:  100 t:   2k ");
  Ticks(40);
  const std::vector<int64_t> writes = Row2WritesMs();
  ASSERT_GE(writes.size(), 5u);
  // Write 0 is the opening draw and the next four are refreshes, nine ticks of 100 ms apart: 900,
  // 1800, 2700 and 3600 ms later.
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(writes[i], Opened_ + 900 * static_cast<int64_t>(i));
  EXPECT_EQ(Row(1), "r:  100 t:   2k ");
}

TEST_F(NetworkScreenTest, ThePacketViewAndTheAddressView) {
  Open(nvPacketRates, {"eth0"});
  Ticks(9);
  EXPECT_EQ(Row(0), "eth0 pps rate   ");
  EXPECT_EQ(Row(1), "r:   10 t:   50 ");
  Press(btnEscape);
  // The menu entry stays the same; the next Enter makes a new screen, which picks up this view.
  ViewUnderTest = nvAddress;
  Press(btnEnter);
  EXPECT_EQ(Row(0), "Device: eth0    ");
  EXPECT_EQ(Row(1), "10.11.12.13     ");
}

TEST_F(NetworkScreenTest, UpAndDownStepAtEveryTickTheyAreHeldWithoutWrapping) {
  Open(nvDataRates, {"eth0", "eth1", "ppp0"});
  Port.Hold(btnUp);
  Tick();
  EXPECT_EQ(Row(0), "eth0 Bps rate   ");
  Port.Hold(btnDown);
  Tick();
  EXPECT_EQ(Row(0), "eth1 Bps rate   ");
  // Down has not been released in between: a held button steps once per tick until the last device
  // is reached.
  Tick();
  EXPECT_EQ(Row(0), "ppp0 Bps rate   ");
  Tick();
  EXPECT_EQ(Row(0), "ppp0 Bps rate   ");
  Port.Hold(btnEnter);
  Tick();
  EXPECT_EQ(Row(0), "ppp0 Bps rate   ");
  Port.Release();
  Port.Hold(btnUp);
  Tick();
  Port.Release();
  EXPECT_EQ(Row(0), "eth1 Bps rate   ");
  EXPECT_EQ(Row(1), "r:    0 t:    0 ");
}

TEST_F(NetworkScreenTest, AChangeOfDeviceKeepsTheCountOfTheRefresh) {
  Open(nvDataRates, {"eth1", "eth0"});
  Ticks(4);
  Port.Hold(btnDown);
  Tick();
  Port.Release();
  // Four counted ticks and the step: the refresh comes at the ninth counted tick, five later.
  const size_t before = Row2WritesMs().size();
  // Counted ticks five to eight, which write nothing; the draw made by the step itself is already
  // in the earlier count.
  Ticks(4);
  EXPECT_EQ(Row2WritesMs().size(), before);
  Tick();
  EXPECT_EQ(Row2WritesMs().size(), before + 1);
  EXPECT_EQ(Row(0), "eth0 Bps rate   ");
}

TEST_F(NetworkScreenTest, EscapeLeavesAtOnceAndTheMenuWaitsItOut) {
  Open(nvAddress, {"eth0"});
  Port.Hold(btnEscape);
  Tick();
  EXPECT_EQ(Loop->Depth(), 1u);
  // A one-entry menu leaves row 2 as the screen left it.
  EXPECT_EQ(Shown(), std::string("Network screen  |10.11.12.13     |") + kCursorRow1);
  // Escape is still down here. If the menu took it as a new press, it would close as well.
  Ticks(3);
  EXPECT_EQ(Loop->Depth(), 1u);
}

// The device is listed but its reading fails, so the row is formatted from empty rates instead of
// old figures.
TEST_F(NetworkScreenTest, AnInterfaceWhoseLineHasGoneShowsNoRate) {
  Open(nvPacketRates, {"gone"});
  Ticks(9);
  EXPECT_EQ(Row(1), "r:    0 t:    0 ");
}

TEST_F(NetworkScreenTest, NoInterfacesWaitsForEscapeAlone) {
  Open(nvDataRates, {});
  EXPECT_EQ(Row(0), "No interfaces   ");
  for (TLCDButton button : {btnEnter, btnUp, btnDown}) Press(button);
  Ticks(20);
  EXPECT_EQ(Row(0), "No interfaces   ");
  Press(btnEscape);
  EXPECT_EQ(Loop->Depth(), 1u);
  // Without interfaces the screen clears the display before it leaves, so row 2 is blank under the
  // one-entry menu.
  EXPECT_EQ(Shown(), std::string("Network screen  |                |") + kCursorRow1);
}

}  // namespace
