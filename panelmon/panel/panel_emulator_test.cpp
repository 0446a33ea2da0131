/*
 * Checks the emulated front panel by what it leaves in its folder. The display tests put the real
 * driver on a panel in a fresh temporary folder, run some operations, and compare the lcd file
 * with exact text; a second set puts a bus between driver and panel that spoils the cycles. The
 * timing and trace tests write to the ports themselves, with a clock they advance by hand. The
 * rest cover the files around the display: the button and upset words, the generation, and a
 * reader thread that polls while another thread draws.
 */
#include "panel/panel_emulator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "panel/lcd_display.h"
#include "testing/recording_port.h"
#include "util/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a missing lcd file shows up as a
// failed comparison and not as an exception.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The temporary stream is closed at the end of the statement, so the text is in the file before
// the next line of a test runs. An existing file is emptied and rewritten in place.
void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Pads with blanks and also cuts: a start longer than width loses its end. Twenty letters at width
// 16 give the first sixteen, which is what the visible part of a row shows.
std::string Cells(std::string_view start, size_t width = 40) {
  std::string cells(start);
  cells.resize(width, ' ');
  return cells;
}

// Spells out the whole lcd file: two visible rows of 16 cells, the two full rows of 40, then the
// flags. It holds for shift 0 only, because the visible part is taken from column 0. The first
// line is 16 cells and a line feed, hence the 17 characters that other tests cut off.
std::string Unshifted(std::string_view row1, std::string_view row2, const std::string& flags) {
  return Cells(row1, 16) + "\n" + Cells(row2, 16) + "\n" + Cells(row1) + "\n" + Cells(row2) + "\n" +
         flags + "\n";
}

const TLCDButtonSet kEscape{btnEscape};

struct TDriverCase {
  const char* Name;
  std::function<void(TLCDDisplay&)> Run;
  std::string Expected;
};

class EmulatorWithDriver : public ::testing::TestWithParam<TDriverCase> {
 protected:
  // The framework builds a new fixture for each case, so no case finds files left by another.
  TTempDir Dir{"panel_emulator_test"};
};

TEST_P(EmulatorWithDriver, LeavesTheExpectedPanel) {
  EmulatedPanel panel(Dir.Path().string());
  TLCDDisplay lcd(panel);
  ASSERT_EQ(lcd.OpenPort(), 0);
  lcd.Initialize();
  GetParam().Run(lcd);
  // Read while the panel still exists: the file has to be current after the last write, not just
  // once the panel is closed.
  EXPECT_EQ(ReadFile(Dir.Path() / "lcd"), GetParam().Expected);
}

// 26 + 10 + 4 = 40 characters, one for each cell of a row. Written twice it fills all 80
// addresses.
const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd";

// Each text has 16 characters. The second starts at address 40, the first cell of row 2, and so
// leaves the address at 40 + 16 = 56.
void Splash(TLCDDisplay& lcd) {
  lcd.SetCursor(0);
  lcd.WriteText(" Morvane GX-710 ", false, kEscape);
  lcd.SetCursor(40);
  lcd.WriteText("  System Ready  ", false, kEscape);
}

// Each case starts from an initialized display: blank, on, address 0. Addresses 0 to 39 are row 1
// and 40 to 79 are row 2, and each character written moves the address on by one.
INSTANTIATE_TEST_SUITE_P(
    Operations, EmulatorWithDriver,
    ::testing::Values(
        TDriverCase{"InitializedIsBlankAndOnWithoutCursor", [](TLCDDisplay&) {},
                    Unshifted("", "", "address=0 shift=0 display=on cursor=off blink=off")},
        TDriverCase{"TextOnBothRows", Splash,
                    Unshifted(" Morvane GX-710 ", "  System Ready  ",
                              "address=56 shift=0 display=on cursor=off blink=off")},
        TDriverCase{"CursorOnRowTwoBlinking",
                    [](TLCDDisplay& lcd) {
                      Splash(lcd);
                      // Takes the address back from 56 to 40 without touching the text, so the
                      // expected rows are those of the splash alone.
                      lcd.SetCursor(40);
                      lcd.DisplayOn(true, true);
                    },
                    Unshifted(" Morvane GX-710 ", "  System Ready  ",
                              "address=40 shift=0 display=on cursor=on blink=on")},
        TDriverCase{"CursorWithoutBlink", [](TLCDDisplay& lcd) { lcd.DisplayOn(true, false); },
                    Unshifted("", "", "address=0 shift=0 display=on cursor=on blink=off")},
        TDriverCase{"DisplayOff", [](TLCDDisplay& lcd) { lcd.DisplayOff(); },
                    Unshifted("", "", "address=0 shift=0 display=off cursor=off blink=off")},
        TDriverCase{
            "TextBeyondTheVisibleCellsLandsInTheRow",
            [](TLCDDisplay& lcd) { lcd.WriteText(kAlphabet.substr(0, 20), false, kEscape); },
            Unshifted(kAlphabet.substr(0, 20), "",
                      "address=20 shift=0 display=on cursor=off blink=off")},
        TDriverCase{"ShiftLeftMovesBothRows",
                    [](TLCDDisplay& lcd) {
                      // The 80 characters end at address 79 and the address wraps to 0, where the
                      // shift leaves it. After one shift the visible part is columns 1 to 16, 'B'
                      // to 'Q', while the full rows stay as written.
                      lcd.WriteText(kAlphabet + kAlphabet, false, kEscape);
                      lcd.ShiftLeft();
                    },
                    kAlphabet.substr(1, 16) + "\n" + kAlphabet.substr(1, 16) + "\n" + kAlphabet +
                        "\n" + kAlphabet + "\naddress=0 shift=1 display=on cursor=off blink=off\n"},
        TDriverCase{"FortyShiftsAreBackWhereTheyStarted",
                    [](TLCDDisplay& lcd) {
                      lcd.WriteText("round", false, kEscape);
                      // The shift counts modulo the row length, so the fortieth brings it from 39
                      // to 0. The address keeps the 5 that the text left.
                      for (int i = 0; i < 40; ++i) lcd.ShiftLeft();
                    },
                    Unshifted("round", "", "address=5 shift=0 display=on cursor=off blink=off")},
        TDriverCase{"AddressWrapsPast79",
                    [](TLCDDisplay& lcd) {
                      // 'a' goes to 78, 'b' to 79 and 'c' to 0, which leaves the address at 1.
                      // Address 78 is column 38 of row 2, hence the 38 blanks in the expected row.
                      lcd.SetCursor(78);
                      lcd.WriteText("abc", false, kEscape);
                    },
                    Unshifted("c", Cells("", 38) + "ab",
                              "address=1 shift=0 display=on cursor=off blink=off")},
        TDriverCase{"SetCursor200IsAddress72",
                    [](TLCDDisplay& lcd) {
                      // An address has seven bits, so 200 becomes 200 - 128 = 72, which is column
                      // 32 of row 2. Writing the 'Z' moves it to 73.
                      lcd.SetCursor(200);
                      lcd.WriteText("Z", false, kEscape);
                    },
                    Unshifted("", Cells("", 32) + "Z",
                              "address=73 shift=0 display=on cursor=off blink=off")},
        TDriverCase{
            "ClearUndoesTextAndShift",
            [](TLCDDisplay& lcd) {
              Splash(lcd);
              // Gives Clear a shift to undo; without it the expected shift=0 would prove nothing.
              lcd.ShiftLeft();
              lcd.Clear();
              // Because the address is set here, this case does not depend on where Clear leaves
              // it.
              lcd.SetCursor(0);
              lcd.WriteText("Rebooting...", false, kEscape);
            },
            Unshifted("Rebooting...", "", "address=12 shift=0 display=on cursor=off blink=off")}),
    [](const auto& info) { return std::string(info.param.Name); });

// No driver is attached, so this is the state the constructor itself writes. It differs from the
// initialized one in display=off.
TEST(EmulatedPanel, StartsAsAfterPowerOn) {
  TTempDir dir{"panel_emulator_test"};
  EmulatedPanel panel(dir.Path().string());
  EXPECT_EQ(ReadFile(dir.Path() / "lcd"),
            Unshifted("", "", "address=0 shift=0 display=off cursor=off blink=off"));
}

TEST(EmulatedPanel, RefusesAFolderItCannotWriteIn) {
  TTempDir dir{"panel_emulator_test"};
  // The subfolder is never created: the constructor has to report it as missing and not make it.
  std::string missing = (dir.Path() / "missing").string();
  try {
    EmulatedPanel panel(missing);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "panel emulator: cannot write " + missing + "/lcd: No such file or directory");
  }
}

// A faulty driver's bus: each case mangles what the real driver writes.
class TFaultyBus : public PortIo {
 public:
  // The first two swallow one control write of a cycle, the third holds the data byte back until
  // the pulse is over, and the last flips the bit that tells text from commands.
  enum TFault { fDropPulseEnd, fDropPulseStart, fDataAfterPulse, fSelectInverted };
  TFaultyBus(PortIo& bus, TFault fault) : Bus_(bus), Fault_(fault) {}
  int RequestAccess(uint16_t base, unsigned count) override {
    return Bus_.RequestAccess(base, count);
  }
  uint8_t In(uint16_t port) override { return Bus_.In(port); }
  void Out(uint8_t value, uint16_t port) override {
    // Until Faulty is set everything passes unchanged and the control writes are not counted.
    // Status reads and other ports pass unchanged at all times.
    if (!Faulty || (port != 0x378 && port != 0x37A)) return Bus_.Out(value, port);
    if (port == 0x378) {
      if (Fault_ == fDataAfterPulse) {
        HeldData_ = value;
      } else {
        Bus_.Out(value, port);
      }
      return;
    }
    // Relies on three control writes to a bus cycle and on Faulty being set between two cycles.
    // Setting it in the middle of one would shift the count, and the faults would hit the wrong
    // write.
    int step = ControlWrites_++ % 3;  // at rest, pulse start, pulse end
    if (Fault_ == fDropPulseEnd && step == 2) return;
    if (Fault_ == fDropPulseStart && step == 1) return;
    // Bit 3 is the difference between the control values for data and for commands, 0x02 and 0x0A
    // in Cycle, so a character arrives as a command.
    if (Fault_ == fSelectInverted) value ^= 0x08;
    Bus_.Out(value, port);
    // Released only after the pulse end has gone through, so the panel has already taken the byte
    // of the cycle before.
    if (Fault_ == fDataAfterPulse && step == 2) Bus_.Out(HeldData_, 0x378);
  }
  // Stays off while the port is opened, the display initialized and the first text written, so
  // that the fault meets a working display.
  bool Faulty = false;

 private:
  // Not owned: the panel behind it must outlive this object.
  PortIo& Bus_;
  TFault Fault_;
  int ControlWrites_ = 0;
  uint8_t HeldData_ = 0;
};

struct TFaultCase {
  const char* Name;
  TFaultyBus::TFault Fault;
  // The visible part of row 1 without its trailing blanks; the test pads it to 16 cells.
  std::string Row1;
};

class EmulatorWithFaultyBus : public ::testing::TestWithParam<TFaultCase> {};

TEST_P(EmulatorWithFaultyBus, DoesNotShowTheText) {
  TTempDir dir{"panel_emulator_test"};
  EmulatedPanel panel(dir.Path().string());
  TFaultyBus bus(panel, GetParam().Fault);
  TLCDDisplay lcd(bus);
  lcd.OpenPort();
  lcd.Initialize();
  // Goes over the intact bus, so that what follows "Hi!" in row 1 is the work of the fault alone.
  lcd.WriteText("Hi!", false, kEscape);
  bus.Faulty = true;
  lcd.WriteText("Hello", false, kEscape);
  std::string shown = ReadFile(dir.Path() / "lcd");
  EXPECT_EQ(shown.substr(0, 17), Cells(GetParam().Row1, 16) + "\n") << shown;
}

// "Hello" is written after an intact "Hi!". With the pulse end dropped, four letters arrive and
// the 'o' is still waiting when the text ends. With late data the five cycles take '!', 'H', 'e',
// 'l' and 'l', which doubles the exclamation mark and loses the 'o'.
INSTANTIATE_TEST_SUITE_P(
    Faults, EmulatorWithFaultyBus,
    ::testing::Values(
        // Each byte is only taken when the next cycle drops the enable line: one behind.
        TFaultCase{"PulseNeverEnds", TFaultyBus::fDropPulseEnd, "Hi!Hell"},
        TFaultCase{"PulseNeverStarts", TFaultyBus::fDropPulseStart, "Hi!"},
        // The controller takes what the data register held before: the previous character.
        TFaultCase{"DataAfterThePulse", TFaultyBus::fDataAfterPulse, "Hi!!Hell"},
        // Characters taken as commands: 'H' (0x48) and 'e' (0x65) go to the character generator.
        TFaultCase{"RegisterSelectInverted", TFaultyBus::fSelectInverted, "Hi!"}),
    [](const auto& info) { return std::string(info.param.Name); });

// In microseconds, and shared by the tests that use FakeClock, so each of them sets it to a value
// of its own before its first port access.
int64_t FakeNow = 0;
int64_t FakeClock() { return FakeNow; }

// One bus cycle as the driver makes it: control at rest, data byte, pulse start, pulse end.
// Clearing bit 1 starts the pulse and setting it again ends it, which is when the panel takes the
// byte. The data must therefore be on its port before the last write.
void Cycle(PortIo& bus, bool isData, uint8_t value) {
  uint8_t control = isData ? 0x02 : 0x0A;
  bus.Out(control, 0x37A);
  bus.Out(value, 0x378);
  bus.Out(control & ~0x02, 0x37A);
  FakeNow += 1;
  bus.Out(control, 0x37A);
}

// The clear is taken one microsecond into its cycle and 'b' 101 microseconds later, while the
// controller is still busy. 'c' comes 2102 microseconds after the clear and is taken. That it
// lands in the first cell shows that the lost byte did not move the address either.
TEST(EmulatedPanel, AByteSentTooSoonAfterAClearIsLost) {
  TTempDir dir{"panel_emulator_test"};
  EmulatedPanel panel(dir.Path().string(), FakeClock);
  FakeNow = 1'000'000;
  Cycle(panel, true, 'a');
  FakeNow += 100;
  Cycle(panel, false, 0x01);
  FakeNow += 100;
  Cycle(panel, true, 'b');
  EXPECT_EQ(ReadFile(dir.Path() / "lcd").substr(0, 17), Cells("", 16) + "\n");
  FakeNow += 2000;
  Cycle(panel, true, 'c');
  EXPECT_EQ(ReadFile(dir.Path() / "lcd").substr(0, 17), Cells("c", 16) + "\n");
}

TEST(EmulatedPanel, TracesEveryAccessWithTheClock) {
  TTempDir dir{"panel_emulator_test"};
  // Must exist before the panel is built, since the panel looks for it only at its start.
  WriteFile(dir.Path() / "trace", "");
  WriteFile(dir.Path() / "buttons", "enter\n");
  EmulatedPanel panel(dir.Path().string(), FakeClock);
  FakeNow = 1234567;
  panel.Out(0x0B, 0x37A);
  FakeNow = 1234600;
  panel.Out(0x05, 0x378);
  // Larger than 32 bits can hold, so a timestamp cut short on its way to the trace would show.
  FakeNow = 99'000'000'001;
  EXPECT_EQ(panel.In(0x379), 0xE7);
  EXPECT_EQ(ReadFile(dir.Path() / "trace"),
            "1234567 out 37a 0b\n1234600 out 378 05\n99000000001 in 379 e7\n");
}

TEST(EmulatedPanel, WritesNoTraceUnlessTheFileExists) {
  TTempDir dir{"panel_emulator_test"};
  EmulatedPanel panel(dir.Path().string());
  panel.Out(0x0B, 0x37A);
  panel.In(0x379);
  EXPECT_FALSE(fs::exists(dir.Path() / "trace"));
}

struct TButtonsCase {
  const char* Name;
  const char* Content;  // null: no file
  // What a read of port 0x379 returns; 0xFF stands for no button.
  uint8_t Status;
};

class EmulatorButtons : public ::testing::TestWithParam<TButtonsCase> {};

TEST_P(EmulatorButtons, StatusReadShowsTheHeldButton) {
  TTempDir dir{"panel_emulator_test"};
  if (GetParam().Content != nullptr) WriteFile(dir.Path() / "buttons", GetParam().Content);
  EmulatedPanel panel(dir.Path().string());
  uint8_t status = panel.In(0x379);
  EXPECT_EQ(status, GetParam().Status);
  // Only the idle value is decoded here; the test of button changes covers the decoding of the
  // four buttons.
  if (GetParam().Status == 0xFF) {
    EXPECT_EQ(DecodeButton(status), btnNone);
  }
}

// Blanks, tabs and line feeds around the word are ignored, but what remains must be exactly one
// known word: "up down" counts as no button, not as the first of the two.
INSTANTIATE_TEST_SUITE_P(
    Words, EmulatorButtons,
    ::testing::Values(TButtonsCase{"Enter", "enter", 0xE7},
                      TButtonsCase{"Escape", "escape\n", 0xC7}, TButtonsCase{"Up", "up", 0xCF},
                      TButtonsCase{"Down", "down", 0xEF},
                      TButtonsCase{"SurroundingWhitespace", " \t down \n\n", 0xEF},
                      TButtonsCase{"Empty", "", 0xFF}, TButtonsCase{"OnlyWhitespace", " \n", 0xFF},
                      TButtonsCase{"Missing", nullptr, 0xFF},
                      TButtonsCase{"UnknownWord", "left", 0xFF},
                      TButtonsCase{"TwoWords", "up down", 0xFF}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(EmulatedPanel, ButtonChangesAreSeenByTheNextRead) {
  TTempDir dir{"panel_emulator_test"};
  EmulatedPanel panel(dir.Path().string());
  TLCDDisplay lcd(panel);
  EXPECT_EQ(lcd.ReadButton(), btnNone);
  WriteFile(dir.Path() / "buttons", "up");
  EXPECT_EQ(lcd.ReadButton(), btnUp);
  WriteFile(dir.Path() / "buttons", "");
  EXPECT_EQ(lcd.ReadButton(), btnNone);
  // Rewritten in place at once, and replaced by a rename, as the viewer and the tests do.
  for (const auto& [word, button] : {std::pair{"enter", btnEnter}, std::pair{"down", btnDown},
                                     std::pair{"escape", btnEscape}, std::pair{"up", btnUp}}) {
    WriteFile(dir.Path() / "buttons", word);
    EXPECT_EQ(lcd.ReadButton(), button) << word;
    // The file tells which button is held, so a read must not use it up.
    EXPECT_EQ(lcd.ReadButton(), button) << word << ", read again";
    // The rename puts a different file under the same name. A panel that went on reading the one
    // it had opened before would miss the word.
    WriteFile(dir.Path() / "next", std::string(word) + "\n");
    fs::rename(dir.Path() / "next", dir.Path() / "buttons");
    EXPECT_EQ(lcd.ReadButton(), button) << word << " after a rename";
  }
  fs::remove(dir.Path() / "buttons");
  EXPECT_EQ(lcd.ReadButton(), btnNone);
  // A file that comes back after its removal must be picked up again.
  WriteFile(dir.Path() / "buttons", "up");
  EXPECT_EQ(lcd.ReadButton(), btnUp);
}

// Readers poll the file while the daemon draws, as fast as they can: every reading must be one of
// the controller's states, in the order it had them.
TEST(EmulatedPanel, AReaderSeesOnlyStatesTheControllerHad) {
  TTempDir dir{"panel_emulator_test"};
  EmulatedPanel panel(dir.Path().string(), RecordingClock);
  // A pause shorter than the driver's, so that the reader meets the writer often.
  TRecordingPort port(panel, 20'000);
  std::atomic<bool> done{false};
  // Repeats the size of readings, so that the main thread can follow the progress without touching
  // the vector while the reader changes it.
  std::atomic<size_t> seen{0};
  std::vector<std::string> readings;
  int missed = 0;
  std::thread reader([&] {
    while (!done) {
      std::optional<std::string> text = ReadPanelFile(dir.Path().string());
      if (!text) {
        ++missed;
      } else if (readings.empty() || *text != readings.back()) {
        // Only changes are kept, so polling the same state many times adds nothing to the count
        // the test waits for.
        readings.push_back(std::move(*text));
        seen = readings.size();
      }
    }
  });
  while (seen == 0) std::this_thread::yield();
  // The writer goes on until the reader has met it often enough: a loaded machine (or a sanitizer
  // build) only takes more rounds, never a weaker check. The bound only stops a reader that
  // never gets to run.
  constexpr size_t kWanted = 40;
  for (int round = 0; round < 400 && seen < kWanted; ++round) port.Scramble(250);
  done = true;
  // After the join readings and missed belong to this thread alone; they have no lock of their
  // own.
  reader.join();

  // Never goes back, which is what checks the order. For states A, B, C the readings A, C pass
  // with B skipped, but C, A fail: the search for A starts at C and runs off the end.
  size_t at = 0;
  for (const std::string& reading : readings) {
    while (at < port.States.size() && port.States[at] != reading) ++at;
    ASSERT_LT(at, port.States.size()) << "a state the controller never had (or not in order):\n"
                                      << reading;
  }
  EXPECT_GE(readings.size(), kWanted) << "the reader hardly overlapped the writer (" << missed
                                      << " reads met it writing a hundred times in a row)";
  EXPECT_EQ(ReadPanelFile(dir.Path().string()), port.States.back());
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.Path())) {
    names.push_back(entry.path().filename().string());
  }
  // The order of a directory listing is unspecified. The comparison then also shows that writing
  // left no temporary file behind.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"lcd", "lcd.gen"}));
}

// An upset is applied at a status read, once: the file goes, and what it did stays until the
// driver puts it right. A word the emulator does not know is removed and changes nothing.
TEST(EmulatedPanel, AnUpsetIsAppliedOnceAtAStatusRead) {
  TTempDir dir("panel_emulator_test");
  EmulatedPanel panel(dir.Path().string());
  TLCDDisplay lcd(panel);
  ASSERT_EQ(lcd.OpenPort(), 0);
  lcd.Initialize();
  const std::string healthy = ReadFile(dir.Path() / "lcd");
  // Not a word the emulator knows: the file must go and the display stay as it was.
  WriteFile(dir.Path() / "upset", "flood\n");
  lcd.ReadButton();
  EXPECT_FALSE(fs::exists(dir.Path() / "upset"));
  EXPECT_EQ(ReadFile(dir.Path() / "lcd"), healthy);
  WriteFile(dir.Path() / "upset", " off\n");
  EXPECT_EQ(ReadFile(dir.Path() / "lcd"), healthy);  // not before the read
  lcd.ReadButton();
  EXPECT_FALSE(fs::exists(dir.Path() / "upset"));
  const std::string off = ReadFile(dir.Path() / "lcd");
  EXPECT_NE(off.find("display=off"), std::string::npos) << off;
  // Puts right what the upset did, with the flags that initializing had set, so the file can be
  // compared with the healthy one.
  lcd.DisplayOn(false, false);
  // A second status read: an upset that was remembered would switch the display off again here.
  lcd.ReadButton();
  EXPECT_EQ(ReadFile(dir.Path() / "lcd"), healthy);
}

struct TUnreadCase {
  const char* Name;
  const char* Generation;  // null: no lcd.gen
  bool WithLcd;
  const char* Problem;  // what follows DIR/ in the problem; empty: the file is read
};

// The test framework finds this by its name and prints the case's name instead of the raw bytes of
// the struct.
void PrintTo(const TUnreadCase& unread, std::ostream* os) { *os << unread.Name; }

class ReadPanelFileProblems : public ::testing::TestWithParam<TUnreadCase> {};

// A reader is told why it has no state: a writer that stopped half-way (the generation odd for
// good) is named as such, never as the system's "Success" of a read that worked.
TEST_P(ReadPanelFileProblems, SaysWhyItReadNothing) {
  TTempDir dir{"panel_emulator_test"};
  const std::string lcd = Unshifted("", "", "address=0 shift=0 display=on cursor=off blink=off");
  if (GetParam().WithLcd) WriteFile(dir.Path() / "lcd", lcd);
  if (GetParam().Generation != nullptr) WriteFile(dir.Path() / "lcd.gen", GetParam().Generation);
  std::string problem;
  const auto started = std::chrono::steady_clock::now();
  std::optional<std::string> text =
      ReadPanelFile(dir.Path().string(), &problem, std::chrono::milliseconds(50));
  if (*GetParam().Problem == '\0') {
    EXPECT_EQ(text, lcd);
    EXPECT_EQ(problem, "");
    return;
  }
  EXPECT_EQ(text, std::nullopt);
  std::string expected = GetParam().Problem;
  // A problem can name the folder more than once, as the one for the odd generation does, so every
  // DIR is replaced.
  for (size_t at = expected.find("DIR"); at != std::string::npos; at = expected.find("DIR", at)) {
    expected.replace(at, 3, dir.Path().string());
  }
  EXPECT_EQ(problem, expected);
  EXPECT_EQ(problem.find("Success"), std::string::npos);
  // Without an lcd file the reader may give up at once, so only the other cases are timed.
  if (GetParam().WithLcd) {
    // It went on for its patience before it gave up.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(50));
  }
}

// An even generation marks a finished change and an odd one a change under way. An lcd file with
// no generation beside it is read as it is. For "ninety-two" the problem shows ten question marks,
// one for each character before the line feed.
INSTANTIATE_TEST_SUITE_P(
    Folders, ReadPanelFileProblems,
    ::testing::Values(
        TUnreadCase{"Even", "00000000000000000092\n", true, ""},
        TUnreadCase{"NoGeneration", nullptr, true, ""},
        TUnreadCase{"OddForGood", "00000000000000000091\n", true,
                    "DIR/lcd.gen stays odd (00000000000000000091): the panel's writer stopped in "
                    "the middle of a change of DIR/lcd (was it killed?)"},
        TUnreadCase{"NotAGeneration", "ninety-two\n", true,
                    "DIR/lcd.gen holds no generation (\"??????????\")"},
        TUnreadCase{"NoLcd", "00000000000000000092\n", false,
                    "DIR/lcd: No such file or directory"}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
