/*
 * Runs the LCD driver on two kinds of port object and judges it by what they kept. One kind
 * records port accesses with their times, so tests can compare exact bus writes, pauses and status
 * reads; the other passes them to an emulated panel whose contents are read back from a file.
 * Control goes from a test into the driver, from there into the port object, and back as recorded
 * accesses or file text. Tests that judge one operation first clear the log or start watching
 * late, because the set-up drawing passes through the same port.
 */
#include "panel/lcd_display.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>

#include <cerrno>
#include <chrono>
#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "panel/panel_emulator.h"
#include "util/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

struct TAccess {
  bool Out;
  uint16_t Port;
  uint8_t Value;
  Clock::time_point When;
  // When is left out, so an expected access built with an empty time equals a recorded one; the
  // timing tests compare When themselves.
  bool operator==(const TAccess& o) const {
    return Out == o.Out && Port == o.Port && Value == o.Value;
  }
};

TAccess Wrote(uint16_t port, uint8_t value) { return {true, port, value, {}}; }

// GoogleTest finds this by argument-dependent lookup when a comparison fails. The cast to int is
// needed because a uint8_t would print as a character.
void PrintTo(const TAccess& a, std::ostream* os) {
  *os << (a.Out ? "out " : "in ") << std::hex << a.Port << " " << int(a.Value);
}

// Records every access; status reads answer from a script, then repeat its last byte.
class TRecordingPorts : public PortIo {
 public:
  int RequestAccess(uint16_t base, unsigned count) override {
    RequestedBase = base;
    RequestedCount = count;
    return Refusal;
  }
  void Out(uint8_t value, uint16_t port) override {
    Accesses.push_back({true, port, value, Clock::now()});
  }
  uint8_t In(uint16_t port) override {
    // Status must not be empty, since front() would then be undefined. With {0xE7, 0xC7, 0xFF},
    // the third and later reads give 0xFF.
    uint8_t value = Status.front();
    if (Status.size() > 1) Status.pop_front();
    Accesses.push_back({false, port, value, Clock::now()});
    return value;
  }

  // The bytes the display took, in order: the data register at each final enable-set write.
  std::vector<std::pair<bool, uint8_t>> Latched() const {
    std::vector<std::pair<bool, uint8_t>> bytes;
    uint8_t data = 0;
    bool pulse = false;
    for (const TAccess& a : Accesses) {
      if (!a.Out) continue;
      if (a.Port == 0x378) data = a.Value;
      if (a.Port != 0x37A) continue;
      // The register bit is the inverse of the pin: 0 here is a high enable line. The writes 0x0A,
      // data 0x01, 0x08, 0x0A open the pulse at 0x08 and store (false, 0x01) at the second 0x0A.
      bool enableHigh = (a.Value & 0x02) == 0;
      // The select bit is read as the pulse ends, which gives the same answer as its start because
      // the driver holds that bit through the cycle.
      if (pulse && !enableHigh) bytes.push_back({(a.Value & 0x08) == 0, data});
      pulse = enableHigh;
    }
    return bytes;
  }
  size_t StatusReads() const {
    size_t n = 0;
    for (const TAccess& a : Accesses) n += !a.Out && a.Port == 0x379;
    return n;
  }

  std::vector<TAccess> Accesses;
  // 0xFF decodes to no button, so a test that scripts nothing sees a released panel.
  std::deque<uint8_t> Status{0xFF};
  int Refusal = 0;
  int RequestedBase = -1;
  unsigned RequestedCount = 0;
};

std::pair<bool, uint8_t> Command(uint8_t value) { return {false, value}; }
std::pair<bool, uint8_t> Character(uint8_t value) { return {true, value}; }

class LcdDisplayTest : public ::testing::Test {
 protected:
  // Declared before Lcd, which keeps a reference to it: it must be built first and destroyed last.
  TRecordingPorts Ports;
  TLCDDisplay Lcd{Ports};
};

TEST_F(LcdDisplayTest, OpenPortAsksForTheThreeRegistersOfTheFirstParallelPort) {
  // Spoils the default, so the check below shows that OpenPort itself sets the address.
  Lcd.BasePort = 0;
  EXPECT_EQ(Lcd.OpenPort(), 0);
  EXPECT_EQ(Lcd.BasePort, 0x378);
  EXPECT_EQ(Ports.RequestedBase, 0x378);
  EXPECT_EQ(Ports.RequestedCount, 3u);

  Ports.Refusal = EPERM;
  EXPECT_EQ(Lcd.OpenPort(), EPERM);
  // Covers both calls: whether access is granted or refused, OpenPort touches no register.
  EXPECT_TRUE(Ports.Accesses.empty());
}

struct TSendCase {
  bool IsData;
  uint8_t Value;
  std::vector<TAccess> Writes;
};

class SendByteTest : public LcdDisplayTest, public ::testing::WithParamInterface<TSendCase> {};

TEST_P(SendByteTest, WritesControlDataPulseInOrder) {
  Lcd.SendByte(GetParam().IsData, GetParam().Value);
  EXPECT_EQ(Ports.Accesses, GetParam().Writes);
}

// In the control byte, 0x02 set is enable at rest and 0x08 set selects a command. A command
// therefore goes 0x0A, data, 0x08, 0x0A and a character 0x02, data, 0x00, 0x02: select and data
// are in place before enable falls.
INSTANTIATE_TEST_SUITE_P(CommandAndCharacter, SendByteTest,
                         ::testing::Values(TSendCase{false,
                                                     0x01,
                                                     {Wrote(0x37A, 0x0A), Wrote(0x378, 0x01),
                                                      Wrote(0x37A, 0x08), Wrote(0x37A, 0x0A)}},
                                           TSendCase{true,
                                                     'A',
                                                     {Wrote(0x37A, 0x02), Wrote(0x378, 'A'),
                                                      Wrote(0x37A, 0x00), Wrote(0x37A, 0x02)}}));

TEST_F(LcdDisplayTest, EnablePulseLastsAtLeast80Microseconds) {
  Lcd.SendByte(true, 'x');
  ASSERT_EQ(Ports.Accesses.size(), 4u);
  // Access 2 raises enable and access 3 drops it, so their distance is the pulse width. There is
  // only a lower bound, as the scheduler may stretch it.
  EXPECT_GE(Ports.Accesses[3].When - Ports.Accesses[2].When, std::chrono::microseconds(80));
}

TEST_F(LcdDisplayTest, InitializationSendsTheWakeUpAndSetUpCommandsWithTheirPauses) {
  Lcd.Initialize();
  EXPECT_EQ(Ports.Latched(),
            (std::vector{Command(0x30), Command(0x30), Command(0x30), Command(0x3E), Command(0x08),
                         Command(0x01), Command(0x0C), Command(0x0C)}));
  EXPECT_TRUE(Lcd.DisplayIsOn);

  // The pause after each byte: from its final enable-set write to the next byte's first write.
  const std::chrono::microseconds minimumPause[] = {
      std::chrono::microseconds(5000), std::chrono::microseconds(100),
      std::chrono::microseconds(1000), std::chrono::microseconds(1000),
      std::chrono::microseconds(0),    std::chrono::microseconds(11000),
      std::chrono::microseconds(1000)};
  // Eight bytes at four accesses each. The indexing below relies on this count, hence the ASSERT.
  ASSERT_EQ(Ports.Accesses.size(), 32u);
  for (size_t i = 0; i < std::size(minimumPause); ++i) {
    // Byte i ends at access 4 * i + 3 and the next begins at 4 * i + 4. For the clear, i = 5,
    // accesses 23 and 24 must lie 11 ms apart. The eighth byte has no successor, so the table
    // holds seven pauses.
    EXPECT_GE(Ports.Accesses[4 * i + 4].When - Ports.Accesses[4 * i + 3].When, minimumPause[i])
        << "after byte " << i + 1;
  }
}

struct TCommandCase {
  const char* Name;
  // A plain function pointer, so the lambdas in the table can't capture anything.
  void (*Run)(TLCDDisplay&);
  uint8_t Sent;
};

class CommandTest : public LcdDisplayTest, public ::testing::WithParamInterface<TCommandCase> {};

TEST_P(CommandTest, SendsOneCommandByte) {
  GetParam().Run(Lcd);
  // Compares the whole list, so an extra byte fails as surely as a wrong one.
  EXPECT_EQ(Ports.Latched(), std::vector{Command(GetParam().Sent)});
}

// A cursor command is 0x80 plus the low seven bits of the position: 40 (0x28) gives 0xA8, 128
// wraps to 0 and gives 0x80, 200 leaves 72 (0x48) and gives 0xC8. Display control is 0x08 plus
// 0x04 for on, 0x02 for the cursor and 0x01 for blink, which is dropped when there is no cursor.
INSTANTIATE_TEST_SUITE_P(
    Operations, CommandTest,
    ::testing::Values(
        TCommandCase{"SetCursor0", [](TLCDDisplay& d) { d.SetCursor(0); }, 0x80},
        TCommandCase{"SetCursor40", [](TLCDDisplay& d) { d.SetCursor(40); }, 0xA8},
        TCommandCase{"SetCursor127", [](TLCDDisplay& d) { d.SetCursor(127); }, 0xFF},
        TCommandCase{"SetCursor128IsMasked", [](TLCDDisplay& d) { d.SetCursor(128); }, 0x80},
        TCommandCase{"SetCursor200IsMasked", [](TLCDDisplay& d) { d.SetCursor(200); }, 0xC8},
        TCommandCase{"DisplayOnPlain", [](TLCDDisplay& d) { d.DisplayOn(false, false); }, 0x0C},
        TCommandCase{"DisplayOnBlinkWithoutCursorIgnored",
                     [](TLCDDisplay& d) { d.DisplayOn(false, true); }, 0x0C},
        TCommandCase{"DisplayOnCursor", [](TLCDDisplay& d) { d.DisplayOn(true, false); }, 0x0E},
        TCommandCase{"DisplayOnCursorBlink", [](TLCDDisplay& d) { d.DisplayOn(true, true); }, 0x0F},
        TCommandCase{"DisplayOff", [](TLCDDisplay& d) { d.DisplayOff(); }, 0x08},
        TCommandCase{"Clear", [](TLCDDisplay& d) { d.Clear(); }, 0x01},
        TCommandCase{"ShiftLeft", [](TLCDDisplay& d) { d.ShiftLeft(); }, 0x18}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(LcdDisplayTest, DisplayIsOnFollowsOnAndOff) {
  EXPECT_FALSE(Lcd.DisplayIsOn);
  Lcd.DisplayOn(true, true);
  EXPECT_TRUE(Lcd.DisplayIsOn);
  Lcd.DisplayOff();
  EXPECT_FALSE(Lcd.DisplayIsOn);
}

struct TButtonCase {
  uint8_t Status;
  TLCDButton Button;
};

class ReadButtonTest : public LcdDisplayTest, public ::testing::WithParamInterface<TButtonCase> {};

TEST_P(ReadButtonTest, DecodesTheWholeStatusByte) {
  Ports.Status = {GetParam().Status};
  EXPECT_EQ(Lcd.ReadButton(), GetParam().Button);
  // One status read and no write: polling a button must not disturb the display's bus.
  EXPECT_EQ(Ports.Accesses, (std::vector{TAccess{false, 0x379, GetParam().Status, {}}}));
}

// 0xE6, 0xF7 and 0x67 each differ from Enter's 0xE7 in one bit and still mean no button, because
// the byte is compared whole.
INSTANTIATE_TEST_SUITE_P(StatusBytes, ReadButtonTest,
                         ::testing::Values(TButtonCase{0xE7, btnEnter},
                                           TButtonCase{0xC7, btnEscape}, TButtonCase{0xCF, btnUp},
                                           TButtonCase{0xEF, btnDown}, TButtonCase{0xE6, btnNone},
                                           TButtonCase{0xFF, btnNone}, TButtonCase{0x00, btnNone},
                                           TButtonCase{0xF7, btnNone}, TButtonCase{0x67, btnNone}));

TEST(DecodeButton, OnlyTheFourPressedBytesAreButtons) {
  int buttons = 0;
  // The counter is an int because a uint8_t wraps from 255 to 0 and would never end the loop.
  for (int status = 0; status < 256; ++status) {
    buttons += DecodeButton(static_cast<uint8_t>(status)) != btnNone;
  }
  EXPECT_EQ(buttons, 4);
}

struct TWriteCase {
  const char* Name;
  uint8_t HeldStatus;
  bool StopOnKey;
  size_t Characters;
  size_t StatusReads;
};

class WriteTextTest : public LcdDisplayTest, public ::testing::WithParamInterface<TWriteCase> {};

TEST_P(WriteTextTest, StopsOnlyOnAStopKeyWhenAsked) {
  Ports.Status = {GetParam().HeldStatus};
  Lcd.WriteText("Hello", GetParam().StopOnKey, {btnEscape});
  std::vector<std::pair<bool, uint8_t>> expected;
  for (size_t i = 0; i < GetParam().Characters; ++i) expected.push_back(Character("Hello"[i]));
  EXPECT_EQ(Ports.Latched(), expected);
  // With stopOnKey the status is read once per character sent; without it the port isn't read at
  // all.
  EXPECT_EQ(Ports.StatusReads(), GetParam().StatusReads);
}

// The first case fixes the order of steps: the character goes out before the button is looked at,
// so a held Escape still lets one through. Enter is held in the second case but isn't in the stop
// set, so the five characters are sent.
INSTANTIATE_TEST_SUITE_P(
    HeldButtons, WriteTextTest,
    ::testing::Values(TWriteCase{"EscapeStopsAfterFirstCharacter", 0xC7, true, 1, 1},
                      TWriteCase{"EnterDoesNotStop", 0xE7, true, 5, 5},
                      TWriteCase{"NoButton", 0xFF, true, 5, 5},
                      TWriteCase{"EscapeIgnoredWithoutStopOnKey", 0xC7, false, 5, 0}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(LcdDisplayTest, EmptyTextSendsNothingButPauses) {
  auto start = Clock::now();
  Lcd.WriteText("", true, {btnEscape});
  // No status read either, although stopping on a key was asked for: the button is looked at only
  // after a character.
  EXPECT_TRUE(Ports.Accesses.empty());
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1));
}

TEST_F(LcdDisplayTest, WriteTextSendsEveryByteBeyondTheVisibleCells) {
  // More than the 16 cells on show but within the row's 40, so clipping to the window would show
  // up here.
  std::string text(20, 'z');
  Lcd.WriteText(text, false, {btnEscape});
  EXPECT_EQ(Ports.Latched().size(), 20u);
}

TEST_F(LcdDisplayTest, WaitReleaseReadsUntilNoButtonIsDown) {
  // Two held readings, then a release. Passing from Enter straight to Escape doesn't count as
  // released.
  Ports.Status = {0xE7, 0xC7, 0xFF};
  auto start = Clock::now();
  Lcd.WaitRelease();
  EXPECT_EQ(Ports.StatusReads(), 3u);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(20));
}

TEST_F(LcdDisplayTest, WaitReleaseReturnsAtOnceWhenReleased) {
  Lcd.WaitRelease();
  EXPECT_EQ(Ports.StatusReads(), 1u);
}

struct TIntervalCase {
  uint32_t Milliseconds;
  time_t Seconds;
  long Nanoseconds;
};

class DelayIntervalTest : public ::testing::TestWithParam<TIntervalCase> {};

TEST_P(DelayIntervalTest, SplitsIntoSecondsAndNanoseconds) {
  timespec interval = DelayInterval(GetParam().Milliseconds);
  EXPECT_EQ(interval.tv_sec, GetParam().Seconds);
  EXPECT_EQ(interval.tv_nsec, GetParam().Nanoseconds);
}

// The remainder must stay below 1,000,000,000 ns, or nanosleep rejects it. The last row is the
// largest uint32_t: 4,294,967,295 ms split into 4,294,967 s and 295 ms without overflow.
INSTANTIATE_TEST_SUITE_P(Milliseconds, DelayIntervalTest,
                         ::testing::Values(TIntervalCase{0, 0, 0}, TIntervalCase{1, 0, 1'000'000},
                                           TIntervalCase{999, 0, 999'000'000},
                                           TIntervalCase{1000, 1, 0},
                                           TIntervalCase{2500, 2, 500'000'000},
                                           TIntervalCase{4'294'967'295u, 4'294'967, 295'000'000}));

TEST(Delay, PausesAtLeastTheGivenTime) {
  auto start = Clock::now();
  Delay(30);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(30));
}

// An empty handler, not SIG_IGN: a caught signal interrupts nanosleep, an ignored one doesn't, and
// SIGALRM's default action would end the process.
void Ignore(int) {}

// The termination handler must get the panel at once, so a signal ends the pause.
TEST(Delay, ReturnsEarlyWhenASignalArrives) {
  struct sigaction action {};
  action.sa_handler = Ignore;
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
  itimerval timer{};
  // The repeat interval stays zero, so the timer fires once, 50 ms from now.
  timer.it_value.tv_usec = 50'000;
  ASSERT_EQ(setitimer(ITIMER_REAL, &timer, nullptr), 0);
  auto start = Clock::now();
  Delay(5000);
  auto waited = Clock::now() - start;
  sigaction(SIGALRM, &previous, nullptr);
  // Far above the 50 ms of the timer, to tolerate a busy machine, yet below the 5 s asked for.
  EXPECT_LT(waited, std::chrono::seconds(4));
}

// ---------------------------------------------------------------------------------------------
// Restoring a panel whose controller lost its state.

std::vector<std::pair<bool, uint8_t>> TextBytes(std::string_view text) {
  std::vector<std::pair<bool, uint8_t>> bytes;
  for (char c : text) bytes.push_back(Character(static_cast<uint8_t>(c)));
  return bytes;
}

// Leaves the state that the restore tests expect back: 16 padded characters in each row, a
// blinking cursor (0x0F) and the address at 40. The second move to row 2 is needed because its 16
// characters carry the address on to 56.
void DrawMenu(TLCDDisplay& lcd) {
  lcd.SetCursor(kRow1Address);
  lcd.WriteWholeText("Version Menu    ");
  lcd.SetCursor(kRow2Address);
  lcd.WriteWholeText("Network Info    ");
  lcd.SetCursor(kRow2Address);
  lcd.DisplayOn(true, true);
}

TEST_F(LcdDisplayTest, RestoreResynchronisesWithoutAClearAndRewritesWhatShows) {
  Lcd.Initialize();
  DrawMenu(Lcd);
  // Drops the traffic of the initialisation and the menu, leaving Restore's bytes alone to
  // compare.
  Ports.Accesses.clear();
  Lcd.Restore();
  // Every function set with the two rows and the font of the initialisation: none shows one row.
  std::vector<std::pair<bool, uint8_t>> expected = {Command(0x3E), Command(0x3E), Command(0x3E),
                                                    Command(0x3E), Command(0x0F), Command(0x06),
                                                    Command(0x02), Command(0x80)};
  for (auto b : TextBytes("Version Menu    ")) expected.push_back(b);
  expected.push_back(Command(0x80 | 40));
  for (auto b : TextBytes("Network Info    ")) expected.push_back(b);
  // The same byte as before row 2, but for another reason: the rewrite moved the address to 56,
  // and this returns it to where the menu left it.
  expected.push_back(Command(0x80 | 40));
  EXPECT_EQ(Ports.Latched(), expected);
  EXPECT_EQ(Ports.StatusReads(), 0u);
}

TEST_F(LcdDisplayTest, RestoreBringsTheWindowBackAndRewritesTheCellsInIt) {
  Lcd.Initialize();
  Lcd.SetCursor(kRow1Address);
  // Exactly 40 characters fill row 1, so each column holds a different one and a misplaced cell
  // shows.
  Lcd.WriteWholeText("0123456789abcdefghijklmnopqrstuvwxyzABCD");
  for (int i = 0; i < 30; ++i) Lcd.ShiftLeft();
  Lcd.DisplayOff();
  Ports.Accesses.clear();
  Lcd.Restore();
  const auto latched = Ports.Latched();
  // Seven set-up commands, 30 shifts, two address commands and 16 characters per row, and the
  // final address: 74 bytes. The indexing below needs them.
  ASSERT_EQ(latched.size(), 7u + 30u + 2u + 16u + 2u + 16u + 1u);
  EXPECT_EQ(latched[4], Command(0x08));  // the display stays as the driver left it: off
  // The return home before these put the window at column 0, so the 30 shifts must be sent again.
  for (size_t i = 7; i < 37; ++i) EXPECT_EQ(latched[i], Command(0x18));
  // Columns 30 to 39, then 0 to 5, of each row.
  std::vector<std::pair<bool, uint8_t>> rows(latched.begin() + 37, latched.end());
  // The window starts at column 30 and wraps after ten cells. A second address command is needed
  // at the wrap, because after column 39 the address runs on to 40, which is row 2.
  std::vector<std::pair<bool, uint8_t>> expected = {Command(0x80 | 30)};
  for (auto b : TextBytes("uvwxyzABCD")) expected.push_back(b);
  expected.push_back(Command(0x80));
  for (auto b : TextBytes("012345")) expected.push_back(b);
  // Row 2's column 30 is address 40 + 30. Nothing was written to this row since the clear, so
  // spaces are what it gets back.
  expected.push_back(Command(0x80 | 70));
  for (auto b : TextBytes("          ")) expected.push_back(b);
  expected.push_back(Command(0x80 | 40));
  for (auto b : TextBytes("      ")) expected.push_back(b);
  expected.push_back(Command(0x80 | 40));  // where the 40 characters left the address
  EXPECT_EQ(rows, expected);
}

// The driver takes its clock as a plain function pointer, which can't carry state, so the fake
// time is a global. Each test using it has to set it before building the driver.
int64_t FakeMillis = 0;
int64_t FakeClock() { return FakeMillis; }

TEST(LcdRestoreSchedule, RestoresOncePerPeriodCountedFromTheLastRestore) {
  TRecordingPorts ports;
  // Not zero, so that counting from zero would be caught: at 30,999 the driver must still wait,
  // and at 31,000 it is due.
  FakeMillis = 1000;
  TLCDDisplay lcd(ports, FakeClock);
  lcd.Initialize();
  FakeMillis += kRestorePeriodMs - 1;
  EXPECT_FALSE(lcd.RestoreIfDue());
  FakeMillis += 1;
  ports.Accesses.clear();
  EXPECT_TRUE(lcd.RestoreIfDue());
  EXPECT_EQ(ports.Latched().front(), Command(0x3E));
  FakeMillis += kRestorePeriodMs / 2;
  EXPECT_FALSE(lcd.RestoreIfDue());
  // A restore asked for directly restarts the period too. It runs at 46,000, so the next one is
  // due at 76,000 and not at 61,000.
  lcd.Restore();
  FakeMillis += kRestorePeriodMs - 1;
  EXPECT_FALSE(lcd.RestoreIfDue());
  FakeMillis += 1;
  EXPECT_TRUE(lcd.RestoreIfDue());
}

// A file that can't be opened gives an empty string, which Look reports as incomplete.
std::string ReadLcd(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The panel file without its address: the cells and the display's flags.
std::string Look(const std::string& lcd) {
  // The cut runs from "address=" up to " display=", so the shift value goes as well: "address=12
  // shift=0 display=on" keeps " display=on". Restore moves both on its way. Searching from the end
  // keeps text in the cells from being taken for the state line.
  const size_t state = lcd.rfind("address=");
  const size_t flags = lcd.find(" display=", state);
  // The prefix keeps a partial file from ever matching a whole one.
  if (state == std::string::npos || flags == std::string::npos) return "incomplete: " + lcd;
  return lcd.substr(0, state) + lcd.substr(flags);
}

// The emulator, with the panel file read after every port write.
class TWatchedPanel : public PortIo {
 public:
  explicit TWatchedPanel(const std::filesystem::path& dir)
      : Panel_(dir.string()), Lcd_(dir / "lcd") {}
  int RequestAccess(uint16_t base, unsigned count) override {
    return Panel_.RequestAccess(base, count);
  }
  void Out(uint8_t value, uint16_t port) override {
    Panel_.Out(value, port);
    // Read after the emulator has handled the write, so a change that lasts for a single write is
    // still caught.
    if (Watching) Looks.push_back(Look(ReadLcd(Lcd_)));
  }
  uint8_t In(uint16_t port) override { return Panel_.In(port); }

  bool Watching = false;
  std::vector<std::string> Looks;

 private:
  EmulatedPanel Panel_;
  std::filesystem::path Lcd_;
};

struct TUpsetCase {
  const char* Word;
  // Cursor moves the menu makes after the upset: in the 4-bit interface an odd count leaves the
  // controller awaiting the second half of a byte.
  int Moves;
};

class LcdRestoreOnTheEmulator : public ::testing::TestWithParam<TUpsetCase> {
 protected:
  void SetUp() override {
    // OpenPort has to succeed before Initialize may run; if it fails, the ASSERT also keeps the
    // test body from running.
    ASSERT_EQ(Lcd.OpenPort(), 0);
    Lcd.Initialize();
    DrawMenu(Lcd);
    Healthy = ReadLcd(LcdPath());
  }
  std::filesystem::path LcdPath() const { return Dir.Path() / "lcd"; }

  // The order matters: the directory must exist for Ports, and Ports for Lcd, which refers to it.
  // Destruction runs in reverse.
  TTempDir Dir{"lcd_restore_test"};
  TWatchedPanel Ports{Dir.Path()};
  TLCDDisplay Lcd{Ports};
  std::string Healthy;
};

// A plain TEST_F on the parameterised fixture: it runs once and must not call GetParam, which has
// no value here.
TEST_F(LcdRestoreOnTheEmulator, AHealthyPanelNeverShowsAChange) {
  Ports.Watching = true;
  Lcd.Restore();
  ASSERT_FALSE(Ports.Looks.empty());
  for (const std::string& look : Ports.Looks) ASSERT_EQ(look, Look(Healthy));
  // Compares the full file, so the address and the shift must be back as well once Restore has
  // finished.
  EXPECT_EQ(ReadLcd(LcdPath()), Healthy);
}

TEST_P(LcdRestoreOnTheEmulator, PutsRightWhatTheFieldUpset) {
  // The temporary stream closes at the end of this statement, so the word is on disk before the
  // status read that picks it up.
  std::ofstream(Dir.Path() / "upset") << GetParam().Word << "\n";
  Lcd.ReadButton();  // the emulator takes the upset at a status read
  // Proves the upset was taken; otherwise the checks below would run on a healthy panel.
  ASSERT_FALSE(std::filesystem::exists(Dir.Path() / "upset"));
  // What the menu sends when the cursor moves, ending on row 2: in the 4-bit interface, garbage.
  for (int i = 0; i < GetParam().Moves; ++i) Lcd.SetCursor(i == 0 ? kRow1Address : kRow2Address);
  // The upset must show, or the comparison after Restore would prove nothing.
  ASSERT_NE(ReadLcd(LcdPath()), Healthy);
  Lcd.Restore();
  EXPECT_EQ(ReadLcd(LcdPath()), Healthy);
  // And the controller takes the driver's bytes as they are again.
  Lcd.SetCursor(kRow1Address);
  // Cell 0 already holds "V", so a byte taken correctly changes nothing, while a controller still
  // out of step would leave a different panel.
  Lcd.WriteWholeText("V");
  Lcd.SetCursor(kRow2Address);
  EXPECT_EQ(ReadLcd(LcdPath()), Healthy);
}

// Two and three moves cover both parities in the 4-bit interface: a whole number of bytes, and a
// half byte still pending.
INSTANTIATE_TEST_SUITE_P(Upsets, LcdRestoreOnTheEmulator,
                         ::testing::Values(TUpsetCase{"4bit", 2}, TUpsetCase{"4bit", 3},
                                           TUpsetCase{"off", 0}, TUpsetCase{"shift", 0},
                                           TUpsetCase{"scribble", 0}),
                         [](const auto& info) {
                           // Gives FourBit2, FourBit3, off0 and so on. The count keeps the two
                           // 4-bit names apart, as GoogleTest refuses duplicates.
                           return std::string(info.param.Word[0] == '4' ? "FourBit" : "") +
                                  (info.param.Word[0] == '4' ? "" : info.param.Word) +
                                  std::to_string(info.param.Moves);
                         });

// What ends the process in the termination handler: it never returns into what it cut into.
struct TEnded {};

struct TCutInCase {
  const char* Name;
  // The byte in whose bus cycle the signal lands: late in its enable pulse, or at the start of
  // the pause after it (which the signal cuts short).
  bool IsData;
  uint8_t Value;
  bool InThePause;
  // What the driver is doing then.
  void (*Drawing)(TLCDDisplay&);
};

// The emulator behind a port at which the termination signal lands at one moment of a bus
// cycle: there the port draws what the handler draws, and the drawing it cut into ends.
class TSignalledPanel : public PortIo {
 public:
  TSignalledPanel(const std::filesystem::path& dir, const TCutInCase& cut)
      : Panel_(dir.string()), Cut_(cut) {}
  int RequestAccess(uint16_t base, unsigned count) override {
    return Panel_.RequestAccess(base, count);
  }
  uint8_t In(uint16_t port) override { return Panel_.In(port); }
  void Out(uint8_t value, uint16_t port) override {
    // The emulator takes the write first, so the handler finds the bus as this write left it.
    Panel_.Out(value, port);
    if (port == 0x378) Data_ = value;
    if (port != 0x37A) return;
    const bool wasResting = (Control_ & 0x02) != 0;
    const bool rests = (value & 0x02) != 0;
    // Stored before Signal runs, because ShowLast writes through this same method and its edges
    // are judged against the current value.
    Control_ = value;
    const bool ours = Data_ == Cut_.Value && ((value & 0x08) == 0) == Cut_.IsData;
    if (!Armed || !ours) return;
    if (wasResting && !rests && !Cut_.InThePause) {
      // Late in the pulse: the byte before has executed, and this one is taken when the handler
      // drops the enable line.
      const auto late = Clock::now() + std::chrono::microseconds(60);
      while (Clock::now() < late) {
      }
      Signal();
    }
    // Enable has just dropped, so the controller has taken the byte and the driver hasn't begun
    // its pause.
    if (!wasResting && rests && Cut_.InThePause) Signal();
  }

  // Set after construction, since the driver needs the port first, and before Armed, since Signal
  // dereferences it.
  TLCDDisplay* Lcd = nullptr;
  bool Armed = false;

 private:
  void Signal() {
    // Disarmed first: ShowLast sends its own clear through Out, and in the 0x01 cases that would
    // raise the signal again without end.
    Armed = false;
    Lcd->ShowLast("Rebooting...");
    // Unwinds the interrupted drawing, so no further byte of it reaches the panel.
    throw TEnded{};
  }

  EmulatedPanel Panel_;
  TCutInCase Cut_;
  uint8_t Data_ = 0;
  // Enable at rest with a command selected, so the first control write isn't mistaken for the end
  // of a pulse.
  uint8_t Control_ = 0x0A;
};

void PrintTo(const TCutInCase& cut, std::ostream* os) { *os << cut.Name; }

class LcdLastDrawing : public ::testing::TestWithParam<TCutInCase> {};

// Wherever the termination signal lands, the handler's "Rebooting..." shows alone, without a
// cursor: the byte it cut into, slow or not, is waited out before the clear.
TEST_P(LcdLastDrawing, ShowsAloneWhereverTheSignalLands) {
  TTempDir dir{"lcd_last_drawing_test"};
  TSignalledPanel ports(dir.Path(), GetParam());
  TLCDDisplay lcd(ports);
  ports.Lcd = &lcd;
  ASSERT_EQ(lcd.OpenPort(), 0);
  lcd.Initialize();
  DrawMenu(lcd);
  // Armed only now, because the set-up sends the same bytes: Initialize sends 0x3E and 0x01, and
  // the menu contains an 'N'.
  ports.Armed = true;
  // Also proves that the signal landed: a byte that never came up would throw nothing.
  EXPECT_THROW(GetParam().Drawing(lcd), TEnded);
  const std::string blank(40, ' ');
  // The file lists the two visible rows, then both rows in full, then the state. "Rebooting..."
  // has 12 characters, hence 4 and 28 spaces of padding and the address 12.
  EXPECT_EQ(ReadLcd(dir.Path() / "lcd"),
            "Rebooting...    \n" + std::string(16, ' ') + "\n" + "Rebooting..." +
                std::string(28, ' ') + "\n" + blank +
                "\naddress=12 shift=0 display=on cursor=off blink=off\n");
}

// The first matching byte after arming triggers the signal. For 'N' that is the start of "Network
// Info" in row 2, with row 1 already rewritten.
INSTANTIATE_TEST_SUITE_P(
    Moments, LcdLastDrawing,
    ::testing::Values(
        // A restore's return home executes for 1.52 ms from the end of its pulse.
        TCutInCase{"InTheReturnHomePulseOfARestore", false, 0x02, false,
                   [](TLCDDisplay& lcd) { lcd.Restore(); }},
        TCutInCase{"InThePauseAfterTheReturnHome", false, 0x02, true,
                   [](TLCDDisplay& lcd) { lcd.Restore(); }},
        TCutInCase{"InACharacterOfARestore", true, 'N', false,
                   [](TLCDDisplay& lcd) { lcd.Restore(); }},
        TCutInCase{"InTheClearPulseOfAScreen", false, 0x01, false,
                   [](TLCDDisplay& lcd) {
                     lcd.Clear();
                     // Not reached, since the signal lands inside the clear; it stands for the
                     // drawing that the handler abandons.
                     lcd.WriteWholeText("Please wait...");
                   }},
        TCutInCase{"InThePauseAfterAClear", false, 0x01, true,
                   [](TLCDDisplay& lcd) {
                     lcd.Clear();
                     lcd.WriteWholeText("Please wait...");
                   }},
        TCutInCase{"InTheWakeUpOfARestore", false, 0x3E, true,
                   [](TLCDDisplay& lcd) { lcd.Restore(); }}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
