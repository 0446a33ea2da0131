/*
 * Feeds byte sequences to a fresh display controller model and compares what it renders, or
 * whether it takes each byte, with expected values worked out by hand. Small helpers turn literals
 * into transfers and build the expected panel text, so a case reads as bytes in and screen out.
 * Three parameterised suites cover the instruction set, the busy times and the upsets; two plain
 * tests cover a full turn of the window and a lost byte. The tests supply the time themselves as a
 * growing count of microseconds, so nothing sleeps and results do not depend on the machine.
 */
#include "panel/controller_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One latch on the bus, not necessarily one whole byte: in the 4-bit interface the controller uses
// only the high nibble of Value, and two of these make one executed byte.
struct TByte {
  bool IsData;
  uint8_t Value;
};

TByte Cmd(uint8_t value) { return {false, value}; }

// The cast keeps the bit pattern where char is signed, so a code above 0x7F arrives as the same
// byte.
std::vector<TByte> Text(std::string_view text) {
  std::vector<TByte> bytes;
  for (char c : text) bytes.push_back({true, static_cast<uint8_t>(c)});
  return bytes;
}

// Order is kept, so commands and text can be mixed in one case. A braced list such as {Cmd(0x80)}
// becomes a part of its own beside the vectors that Text returns.
std::vector<TByte> Join(std::initializer_list<std::vector<TByte>> parts) {
  std::vector<TByte> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

std::string Rendered(const TDisplayController& controller) {
  // Left uninitialised on purpose of no reader: Render fills it from the start and the string
  // takes only the length it returns.
  std::array<char, TDisplayController::kRenderCapacity> out;
  return std::string(out.data(), controller.Render(out));
}

// Feeds the bytes far enough apart that the controller is never busy.
std::string Fed(const std::vector<TByte>& bytes) {
  TDisplayController controller;
  int64_t now = 0;
  for (const TByte& b : bytes) {
    EXPECT_TRUE(controller.Latch(b.IsData, b.Value, now));
    // Must exceed the longest wait, the 4100 us after the first function set; clear and return
    // home need 1520 us.
    now += 5000;
  }
  return Rendered(controller);
}

// Pads with blanks, as unwritten cells render, and also cuts: with width 16 a 40-character row is
// reduced to its first 16 cells.
std::string Cells(std::string_view start, size_t width = 40) {
  std::string cells(start);
  cells.resize(width, ' ');
  return cells;
}

// The parameters name the full rows first, but the rendering puts the two visible rows before
// them. Rows must come in at full width, since nothing is padded here.
std::string Panel(const std::string& row1, const std::string& row2, const std::string& visible1,
                  const std::string& visible2, const std::string& flags) {
  return visible1 + "\n" + visible2 + "\n" + row1 + "\n" + row2 + "\n" + flags + "\n";
}

// A panel without shift: the visible cells are the first 16 of each row.
std::string Unshifted(std::string_view row1, std::string_view row2, const std::string& flags) {
  // Texts shorter than a row are padded, so a character in the last cell needs its blanks spelled
  // out: Cells("", 39) + "y" puts y in cell 39 of the row.
  return Panel(Cells(row1), Cells(row2), Cells(row1, 16), Cells(row2, 16), flags);
}

const std::string kOff = " display=off cursor=off blink=off";

struct TCommandCase {
  // Becomes part of the test's name, so it must be unique in its suite and hold only letters,
  // digits and underscores.
  const char* Name;
  std::vector<TByte> Bytes;
  // The complete rendering, so a case also fails when a command disturbs a field it should leave
  // alone.
  std::string Expected;
};

class DisplayControllerCommands : public ::testing::TestWithParam<TCommandCase> {};

TEST_P(DisplayControllerCommands, LeavesTheExpectedPanel) {
  EXPECT_EQ(Fed(GetParam().Bytes), GetParam().Expected);
}

// Exactly 40 different characters: one copy fills a row, and any 16 visible cells tell where the
// window starts.
const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd";

// Cases that depend on a wrap or a mode are easiest to follow by address. With decrement chosen by
// 0x04 and the address set to 1 by 0x81, "abc" goes to cells 1, 0 and 79 and leaves address 78, so
// row 1 reads "ba" and row 2 ends in c. With 0x07 the window follows each character: after "ab" it
// starts at cell 2 and shows only blanks. In the clear case decrement is chosen first, so "ok"
// reads forwards only if clear restores increment.
INSTANTIATE_TEST_SUITE_P(
    Sequences, DisplayControllerCommands,
    ::testing::Values(
        TCommandCase{"PowerOnIsBlankAndOff", {}, Unshifted("", "", "address=0 shift=0" + kOff)},
        TCommandCase{"CharactersAdvanceTheAddress", Text("ab"),
                     Unshifted("ab", "", "address=2 shift=0" + kOff)},
        TCommandCase{"RowTwoStartsAtForty", Join({{Cmd(0x80 | 40)}, Text("x")}),
                     Unshifted("", "x", "address=41 shift=0" + kOff)},
        TCommandCase{"SetAddressBeyond79WrapsModulo80",
                     {Cmd(0x80 | 80)},
                     Unshifted("", "", "address=0 shift=0" + kOff)},
        TCommandCase{
            "SetAddress127Is47", {Cmd(0xFF)}, Unshifted("", "", "address=47 shift=0" + kOff)},
        TCommandCase{"AddressWrapsFrom79To0", Join({{Cmd(0x80 | 79)}, Text("yz")}),
                     Unshifted("z", Cells("", 39) + "y", "address=1 shift=0" + kOff)},
        TCommandCase{"EntryModeDecrementWrapsFrom0To79",
                     Join({{Cmd(0x04), Cmd(0x81)}, Text("abc")}),
                     Unshifted("ba", Cells("", 39) + "c", "address=78 shift=0" + kOff)},
        TCommandCase{"EntryModeShiftMovesTheWindowWithEachCharacter",
                     Join({{Cmd(0x07)}, Text("ab")}),
                     Panel(Cells("ab"), Cells(""), Cells("", 16), Cells("", 16),
                           "address=2 shift=2" + kOff)},
        TCommandCase{"DisplayOnCursorBlink",
                     {Cmd(0x0F)},
                     Unshifted("", "", "address=0 shift=0 display=on cursor=on blink=on")},
        TCommandCase{"DisplayOnCursor",
                     {Cmd(0x0E)},
                     Unshifted("", "", "address=0 shift=0 display=on cursor=on blink=off")},
        TCommandCase{"DisplayOnPlain",
                     {Cmd(0x0F), Cmd(0x0C)},
                     Unshifted("", "", "address=0 shift=0 display=on cursor=off blink=off")},
        TCommandCase{"DisplayOffKeepsTheCells", Join({Text("k"), {Cmd(0x0C), Cmd(0x08)}}),
                     Unshifted("k", "", "address=1 shift=0" + kOff)},
        TCommandCase{"ShiftLeftMovesTheWindowAlongBothRows",
                     Join({Text(kAlphabet), Text(kAlphabet), {Cmd(0x18)}}),
                     Panel(kAlphabet, kAlphabet, kAlphabet.substr(1, 16), kAlphabet.substr(1, 16),
                           "address=0 shift=1" + kOff)},
        TCommandCase{"ShiftRightFromZeroShowsTheLastCellFirst",
                     Join({Text(kAlphabet), {Cmd(0x1C)}}),
                     Panel(kAlphabet, Cells(""), "d" + kAlphabet.substr(0, 15), Cells("", 16),
                           "address=40 shift=39" + kOff)},
        TCommandCase{"CursorMovesRightAndLeft",
                     {Cmd(0x14), Cmd(0x14), Cmd(0x10)},
                     Unshifted("", "", "address=1 shift=0" + kOff)},
        TCommandCase{"CursorLeftFrom0WrapsTo79",
                     {Cmd(0x10)},
                     Unshifted("", "", "address=79 shift=0" + kOff)},
        TCommandCase{"ClearBlanksUnshiftsAndRestoresIncrement",
                     Join({Text("junk"), {Cmd(0x18), Cmd(0x04), Cmd(0x01)}, Text("ok")}),
                     Unshifted("ok", "", "address=2 shift=0" + kOff)},
        TCommandCase{"ReturnHomeKeepsTheCells", Join({Text("home"), {Cmd(0x18), Cmd(0x02)}}),
                     Unshifted("home", "", "address=0 shift=0" + kOff)},
        TCommandCase{"CharacterGeneratorWritesLeaveTheCellsAlone",
                     Join({{Cmd(0x40)}, Text("gg"), {Cmd(0x80)}, Text("d")}),
                     Unshifted("d", "", "address=1 shift=0" + kOff)},
        TCommandCase{"FunctionSetChangesNothingShown", Join({Text("f"), {Cmd(0x3E), Cmd(0x20)}}),
                     Unshifted("f", "", "address=1 shift=0" + kOff)},
        TCommandCase{"BytesOutsidePrintableAsciiShowAsQuestionMarks",
                     {{true, 0x00}, {true, 0x7F}, {true, 0xFF}, {true, '~'}},
                     Unshifted("???~", "", "address=4 shift=0" + kOff)}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(DisplayController, FortyShiftsBringTheWindowBack) {
  TDisplayController controller;
  int64_t now = 0;
  // 100 us is enough for a character (41 us) and for a shift (37 us). The 40 characters fill row 1
  // only.
  for (char c : kAlphabet) controller.Latch(true, static_cast<uint8_t>(c), now += 100);
  // Runs to 40 inclusive: the last round expects shift 0 again, which checks the wrap from 39.
  for (int i = 1; i <= 40; ++i) {
    // Stops at the first refused shift, since every later position would be off by one.
    ASSERT_TRUE(controller.Latch(false, 0x18, now += 100));
    std::string shown = Rendered(controller);
    // Doubling the row lets a plain substring run across its end: at shift 30 the window is
    // "456789abcd" followed by "ABCDEF".
    std::string expected = (kAlphabet + kAlphabet).substr(static_cast<size_t>(i % 40), 16);
    // 17 characters are the 16 visible cells of row 1 and their line feed.
    ASSERT_EQ(shown.substr(0, 17), expected + "\n") << "after " << i << " shifts";
    // The space after the number keeps a shift of 1 from matching 10 to 19.
    ASSERT_NE(shown.find(" shift=" + std::to_string(i % 40) + " "), std::string::npos) << shown;
  }
}

// When each byte arrives, in microseconds, and whether the controller takes it.
struct TTimedByte {
  // Times must not go backwards within a case. A first byte at 0 is taken because a new controller
  // starts out idle.
  int64_t At;
  TByte Byte;
  bool Taken;
};

struct TTimingCase {
  const char* Name;
  std::vector<TTimedByte> Bytes;
};

class DisplayControllerTiming : public ::testing::TestWithParam<TTimingCase> {};

// One controller lives through the whole timeline, so each answer depends on the bytes taken
// before it.
TEST_P(DisplayControllerTiming, LosesBytesThatArriveWhileBusy) {
  TDisplayController controller;
  for (const TTimedByte& b : GetParam().Bytes) {
    EXPECT_EQ(controller.Latch(b.Byte.IsData, b.Byte.Value, b.At), b.Taken) << "at " << b.At;
  }
}

// A probe for whether the controller is busy; its code does not matter. When taken it starts a 41
// us wait of its own.
const TByte kChar{true, 'c'};

// Most cases probe both sides of a limit: one microsecond early is refused, the exact end is
// taken. The third function set comes at 5200 and needs only the ordinary 37 us, so 5236 fails and
// 5237 succeeds. A character sent first ends the wake-up phase, so the function set at 100 is done
// at 137 instead of 4200. In the last case the byte refused at 1500 must leave the end of the
// clear at 1520.
INSTANTIATE_TEST_SUITE_P(
    Timelines, DisplayControllerTiming,
    ::testing::Values(
        TTimingCase{"FirstWakeUpNeeds4100us",
                    {{0, Cmd(0x30), true}, {4099, kChar, false}, {4100, kChar, true}}},
        TTimingCase{"SecondWakeUpNeeds100us",
                    {{0, Cmd(0x30), true},
                     {5000, Cmd(0x30), true},
                     {5099, kChar, false},
                     {5100, kChar, true}}},
        TTimingCase{"ThirdFunctionSetIsAnOrdinaryCommand",
                    {{0, Cmd(0x30), true},
                     {5000, Cmd(0x30), true},
                     {5200, Cmd(0x30), true},
                     {5236, kChar, false},
                     {5237, kChar, true}}},
        TTimingCase{"WithoutWakeUpAFunctionSetIsOrdinary",
                    {{0, kChar, true}, {100, Cmd(0x3E), true}, {137, kChar, true}}},
        TTimingCase{"CharacterNeeds41us",
                    {{0, kChar, true}, {40, kChar, false}, {41, kChar, true}}},
        TTimingCase{"CommandNeeds37us",
                    {{0, Cmd(0x0C), true}, {36, kChar, false}, {37, kChar, true}}},
        TTimingCase{"ClearNeeds1520us",
                    {{0, Cmd(0x01), true}, {1519, kChar, false}, {1520, kChar, true}}},
        TTimingCase{"ReturnHomeNeeds1520us",
                    {{0, Cmd(0x02), true}, {1519, kChar, false}, {1520, kChar, true}}},
        TTimingCase{"ALostByteDoesNotProlongTheWait",
                    {{0, Cmd(0x01), true}, {1500, kChar, false}, {1520, kChar, true}}}),
    [](const auto& info) { return std::string(info.param.Name); });

// Bytes, an upset, more bytes, each far enough apart that the controller is never busy.
struct TUpsetCase {
  const char* Name;
  std::vector<TByte> Before;
  TDisplayController::TUpset Upset;
  // Sent on the same controller after the upset. After upFourBit each entry is half a byte, and
  // the first half is reported as taken too.
  std::vector<TByte> After;
  std::string Expected;
};

class DisplayControllerUpsets : public ::testing::TestWithParam<TUpsetCase> {};

TEST_P(DisplayControllerUpsets, LeaveTheExpectedPanel) {
  TDisplayController controller;
  int64_t now = 0;
  for (const TByte& b : GetParam().Before)
    EXPECT_TRUE(controller.Latch(b.IsData, b.Value, now += 5000));
  // Changes the state directly and takes no controller time, so the clock is not advanced for it.
  controller.Upset(GetParam().Upset);
  for (const TByte& b : GetParam().After)
    EXPECT_TRUE(controller.Latch(b.IsData, b.Value, now += 5000));
  EXPECT_EQ(Rendered(controller), GetParam().Expected);
}

// The flags after command 0x0C, which most cases send first so that an unwanted display-off would
// show.
const std::string kOn = " display=on cursor=off blink=off";
// The re-synchronising function sets, from either half of a byte in the 4-bit interface, then the
// two-row function set: all four with the two rows, as the driver's restore sends them.
const std::vector<TByte> kResync = {Cmd(0x3E), Cmd(0x3E), Cmd(0x3E), Cmd(0x3E)};

// In the resync from a first half, the high nibbles of two function sets form 0x33, whose 0x10 bit
// selects 8 bits, and the other two are read whole. From a second half the stray 0x8 makes 0x83
// and moves the address to 3, so that case sends 0x80 before its text. The scribble pattern has 6
// bytes and runs on from row 1 into row 2: cell 16 takes entry 16 mod 6 = 4, so row 2 starts with
// '&'. The address goes from 40 to 63.
INSTANTIATE_TEST_SUITE_P(
    Field, DisplayControllerUpsets,
    ::testing::Values(
        // 'H' (0x48) and 'i' (0x69) read as D7-D4 only: 0x4 then 0x6 make one 'F' (0x46).
        TUpsetCase{"FourBitTakesTwoTransfersForAByteFromTheHighNibbles",
                   Join({{Cmd(0x0C)}, Text("ok")}), TDisplayController::upFourBit, Text("Hi"),
                   Unshifted("okF", "", "address=3 shift=0" + kOn)},
        TUpsetCase{"FourBitHalfAByteWaitsForItsOtherHalf",
                   {Cmd(0x0C)},
                   TDisplayController::upFourBit,
                   Text("H"),
                   Unshifted("", "", "address=0 shift=0" + kOn)},
        // 0x80 | 40 arrives as 0xA then 0x8 and sets the address to 0x28 | 0x80 (40).
        TUpsetCase{"FourBitCommandsToo",
                   {Cmd(0x0C)},
                   TDisplayController::upFourBit,
                   {Cmd(0xA0), Cmd(0x80)},
                   Unshifted("", "", "address=40 shift=0" + kOn)},
        TUpsetCase{"ResyncFromTheFirstHalfOfAByte",
                   {Cmd(0x0C)},
                   TDisplayController::upFourBit,
                   Join({kResync, Text("8bit")}),
                   Unshifted("8bit", "", "address=4 shift=0" + kOn)},
        // The half byte and the first function set make 0x83, a set address, then 0x33 follows.
        TUpsetCase{"ResyncFromTheSecondHalfOfAByte",
                   {Cmd(0x0C)},
                   TDisplayController::upFourBit,
                   Join({{Cmd(0x80)}, kResync, {Cmd(0x80)}, Text("8bit")}),
                   Unshifted("8bit", "", "address=4 shift=0" + kOn)},
        TUpsetCase{"AFunctionSetWithoutTheEightBitFlagChoosesFourBits",
                   {Cmd(0x0C), Cmd(0x20)},
                   TDisplayController::upDisplayOff,
                   Text("Hi"),
                   Unshifted("F", "", "address=1 shift=0" + kOff)},
        TUpsetCase{"DisplayOffKeepsCellsAndCursor",
                   Join({{Cmd(0x0F)}, Text("on")}),
                   TDisplayController::upDisplayOff,
                   {},
                   Unshifted("on", "", "address=2 shift=0 display=off cursor=on blink=on")},
        TUpsetCase{"ShiftMovesTheWindowSevenCells",
                   Join({{Cmd(0x0C)}, Text(kAlphabet)}),
                   TDisplayController::upShift,
                   {},
                   Panel(kAlphabet, Cells(""), kAlphabet.substr(7, 16), Cells("", 16),
                         "address=40 shift=7" + kOn)},
        TUpsetCase{
            "ScribbleFillsTheCellsOnShowAndMovesTheAddress",
            Join({{Cmd(0x0C)}, Text(kAlphabet)}),
            TDisplayController::upScribble,
            {},
            Panel("#?%?&?#?%?&?#?%?" + kAlphabet.substr(16), "&?#?%?&?#?%?&?#?" + Cells("", 24),
                  "#?%?&?#?%?&?#?%?", "&?#?%?&?#?%?&?#?", "address=63 shift=0" + kOn)}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(DisplayController, ALostByteLeavesNoTrace) {
  TDisplayController controller;
  controller.Latch(false, 0x01, 0);
  // Arrives inside the 1520 us of the clear. Had it been stored, x would stand in the first cell
  // and the address would be 1.
  controller.Latch(true, 'x', 10);
  EXPECT_EQ(Rendered(controller), Unshifted("", "", "address=0 shift=0" + kOff));
}

}  // namespace
