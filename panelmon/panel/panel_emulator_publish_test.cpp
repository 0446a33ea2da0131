// The emulator's publication of DIR/lcd, looked at between every two bytes it writes: what a
// reader that follows the lcd.gen rule can take at any moment, also when the termination handler
// cuts into a publication at any of them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "panel/controller_model.h"
#include "panel/panel_emulator.h"
#include "util/file_io.h"
#include "testing/recording_port.h"
#include "util/temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool EvenGeneration(const std::string& text) {
  return text.size() == 21 && text[20] == '\n' && (text[19] - '0') % 2 == 0;
}

// Both files as they stood at one moment, and what the emulator's own reader took then.
struct TMoment {
  std::string Generation;
  std::string Lcd;
  std::optional<std::string> Read;
};

// What ends the process in the termination handler: the handler never returns into the
// publication it cut into.
struct TEnded {};

// Writes the emulator's files one byte at a time and keeps both files as they stand before and
// after every byte: every moment at which a reader can look. At moment CutInAt it runs CutIn, as
// the termination handler would, and ends the publication it cut into. The handler's own writes
// are kept before and after each (a byte written under an even generation shows there too).
class TSteppingWriter : public TPanelFileWriter {
 public:
  explicit TSteppingWriter(fs::path dir) : Dir_(std::move(dir)) {}

  bool Put(int fd, const char* data, size_t size, off_t offset) override {
    if (!Recording_ || InCutIn_) {
      Moment();
      const bool put = TPanelFileWriter::Put(fd, data, size, offset);
      Moment();
      return put;
    }
    for (size_t i = 0; i < size; ++i) {
      Moment();
      if (!TPanelFileWriter::Put(fd, data + i, 1, offset + static_cast<off_t>(i))) return false;
    }
    Moment();
    return true;
  }

  bool Cut(int fd, off_t length) override {
    Moment();
    const bool cut = TPanelFileWriter::Cut(fd, length);
    Moment();
    return cut;
  }

  // Keeps the moments from now on (and the files as they stand now as the first of them).
  void Record(bool withReader) {
    Moments.clear();
    Count_ = 0;
    Recording_ = true;
    WithReader_ = withReader;
    Keep();
  }

  std::vector<TMoment> Moments;
  long CutInAt = -1;
  std::function<void()> CutIn;

 private:
  // Both files read through descriptors of their own (the emulator writes them in place).
  static std::string Whole(const TFileDescriptor& file) {
    char text[512];
    const ssize_t got = pread(file.Get(), text, sizeof text, 0);
    return got > 0 ? std::string(text, static_cast<size_t>(got)) : std::string();
  }

  void Keep() {
    if (!Lcd_.IsOpen()) {
      Lcd_.Reset(open((Dir_ / "lcd").c_str(), O_RDONLY | O_CLOEXEC));
      Generation_.Reset(open((Dir_ / "lcd.gen").c_str(), O_RDONLY | O_CLOEXEC));
    }
    TMoment moment{Whole(Generation_), Whole(Lcd_), std::nullopt};
    // Nothing changes while it reads: where the generation is odd it can take nothing (and would
    // only try a hundred times).
    if (WithReader_ && EvenGeneration(moment.Generation)) {
      moment.Read = ReadPanelFile(Dir_.string(), nullptr, std::chrono::milliseconds(0));
    }
    Moments.push_back(std::move(moment));
  }

  void Moment() {
    if (!Recording_) return;
    Keep();
    if (Count_++ == CutInAt && CutIn) {
      std::function<void()> cutIn = std::move(CutIn);
      CutIn = nullptr;
      InCutIn_ = true;
      cutIn();
      Recording_ = false;
      throw TEnded{};
    }
  }

  fs::path Dir_;
  TFileDescriptor Lcd_;
  TFileDescriptor Generation_;
  bool Recording_ = false;
  bool InCutIn_ = false;
  bool WithReader_ = false;
  long Count_ = 0;
};

// A reader that follows the rule reads lcd.gen at one moment, lcd at a later one and lcd.gen
// again at a later one still, and takes what it read when both generations are the same even
// number. So a generation must stand for one lcd file: from the moment it first shows to the
// last, the lcd file never changes, and what it holds is a state the controller had.
void ExpectNoTornReading(const std::vector<TMoment>& moments,
                         const std::vector<std::string>& states) {
  // Each even generation's first and last moment.
  std::map<std::string, std::pair<size_t, size_t>> shown;
  for (size_t i = 0; i < moments.size(); ++i) {
    if (!EvenGeneration(moments[i].Generation)) continue;
    auto [entry, first] = shown.try_emplace(moments[i].Generation, i, i);
    if (!first) entry->second.second = i;
  }
  for (const auto& [text, range] : shown) {
    const std::string generation = text.substr(0, 20);
    const auto [from, to] = range;
    for (size_t k = from; k <= to; ++k) {
      ASSERT_EQ(moments[k].Lcd, moments[from].Lcd)
          << "a reader that read generation " << generation << " at moment " << from
          << " and again at moment " << to << " takes the lcd file of moment " << k
          << ", which the generation does not stand for";
    }
    bool had = false;
    for (const std::string& state : states) had = had || state == moments[from].Lcd;
    ASSERT_TRUE(had) << "generation " << generation << " stands for a state the controller never "
                     << "had (moment " << from << "):\n"
                     << moments[from].Lcd;
  }
}

// What the emulator's own reader took at each moment: states the controller had, in order.
void ExpectReaderTookOnlyStates(const std::vector<TMoment>& moments,
                                const std::vector<std::string>& states) {
  size_t at = 0;
  size_t taken = 0;
  for (size_t i = 0; i < moments.size(); ++i) {
    if (!moments[i].Read) continue;
    ++taken;
    while (at < states.size() && states[at] != *moments[i].Read) ++at;
    ASSERT_LT(at, states.size()) << "ReadPanelFile took, at moment " << i << ", a state the "
                                 << "controller never had (or not in order):\n"
                                 << *moments[i].Read;
  }
  EXPECT_GT(taken, 0u) << "the reader never took a state";
}

// A reader that looks at every moment of a publication, between any two bytes of it: the
// emulator's reader (and any that follows the rule) never takes a state half written, and every
// even generation stands for one state the controller had.
TEST(EmulatorPublication, AReaderAtAnyMomentTakesOnlyWholeStates) {
  TTempDir dir{"panel_emulator_publish_test"};
  TSteppingWriter writer(dir.Path());
  EmulatedPanel panel(dir.Path().string(), RecordingClock, &writer);
  TRecordingPort port(panel, 0);
  writer.Record(true);
  // Cells, addresses of one and two digits, shifts both ways, display, cursor and blink: longer
  // and shorter files, changes from the first byte and from the last line.
  port.Scramble(40);
  ExpectNoTornReading(writer.Moments, port.States);
  ExpectReaderTookOnlyStates(writer.Moments, port.States);
  EXPECT_EQ(writer.Moments.back().Lcd, port.States.back());
  EXPECT_TRUE(EvenGeneration(writer.Moments.back().Generation)) << writer.Moments.back().Generation;
}

int64_t TwinNow = 0;
int64_t TwinClock() { return TwinNow; }

// The emulator and a controller model of the test's own, fed the same bytes, each taken by the
// model before the emulator: every state the emulator's controller can have had, also when the
// publication of a byte is cut into.
class TTwin {
 public:
  explicit TTwin(EmulatedPanel& panel) : Panel_(panel) { Keep(); }

  void Cycle(bool isData, uint8_t value) {
    // Well past the slowest command, the wake-up: no byte is lost.
    TwinNow += 5000;
    Model_.Latch(isData, value, TwinNow);
    Keep();
    const uint8_t control = isData ? 0x02 : 0x0A;
    Panel_.Out(control, 0x37A);
    Panel_.Out(value, 0x378);
    Panel_.Out(static_cast<uint8_t>(control & ~0x02), 0x37A);
    Panel_.Out(control, 0x37A);
  }

  void Text(std::string_view text) {
    for (char c : text) Cycle(true, static_cast<uint8_t>(c));
  }

  std::vector<std::string> States;

 private:
  void Keep() {
    std::array<char, TDisplayController::kRenderCapacity> text;
    States.emplace_back(text.data(), Model_.Render(text));
  }

  EmulatedPanel& Panel_;
  TDisplayController Model_;
};

// What the daemon's termination handler sends, bytes as its drawing sends them.
void Rebooting(TTwin& twin) {
  twin.Cycle(false, 0x01);
  twin.Cycle(false, 0x0C);
  twin.Cycle(false, 0x80);
  twin.Text("Rebooting...");
}

struct TCutCase {
  const char* Name;
  // The byte whose publication is cut into.
  bool IsData;
  uint8_t Value;
};

class EmulatorPublicationCutInto : public ::testing::TestWithParam<TCutCase> {
 protected:
  // A panel with text on both rows beyond the window and the cursor off: a long file.
  static void Draw(TTwin& twin) {
    twin.Cycle(false, 0x38);
    twin.Cycle(false, 0x0C);
    twin.Cycle(false, 0x06);
    twin.Text(" Morvane GX-710 ..and on beyond the window");
    twin.Cycle(false, 0x80 | 40);
    twin.Text("  System Ready  ");
  }

  // The moments at which the byte's publication can be cut into, counted on a run without.
  static long MomentsOfThePublication() {
    TTempDir dir{"panel_emulator_publish_test"};
    TSteppingWriter writer(dir.Path());
    EmulatedPanel panel(dir.Path().string(), TwinClock, &writer);
    TTwin twin(panel);
    Draw(twin);
    writer.Record(false);
    twin.Cycle(GetParam().IsData, GetParam().Value);
    return static_cast<long>(writer.Moments.size()) - 1;
  }
};

// The termination handler draws "Rebooting..." whenever the signal lands, also in the middle of
// a publication, and never returns into it: at every moment of the publication it cuts into, the
// handler's own publications leave the panel file a state a reader can take, and no reader that
// follows the rule takes a state half written on the way.
TEST_P(EmulatorPublicationCutInto, TheHandlersStateIsWholeWhereverItCutsIn) {
  const long moments = MomentsOfThePublication();
  ASSERT_GT(moments, 40);
  for (long at = 0; at < moments; ++at) {
    SCOPED_TRACE("cut in at moment " + std::to_string(at) + " of " + std::to_string(moments));
    TTempDir dir{"panel_emulator_publish_test"};
    TSteppingWriter writer(dir.Path());
    EmulatedPanel panel(dir.Path().string(), TwinClock, &writer);
    TTwin twin(panel);
    Draw(twin);
    writer.Record(false);
    writer.CutInAt = at;
    writer.CutIn = [&] { Rebooting(twin); };
    bool ended = false;
    try {
      twin.Cycle(GetParam().IsData, GetParam().Value);
    } catch (const TEnded&) {
      ended = true;
    }
    ASSERT_TRUE(ended) << "the publication was not cut into";
    ExpectNoTornReading(writer.Moments, twin.States);
    if (HasFatalFailure()) return;
    const std::string last = ReadFile(dir.Path() / "lcd");
    EXPECT_EQ(last, twin.States.back());
    EXPECT_TRUE(EvenGeneration(ReadFile(dir.Path() / "lcd.gen")));
    std::string problem;
    EXPECT_EQ(ReadPanelFile(dir.Path().string(), &problem, std::chrono::milliseconds(0)),
              twin.States.back())
        << problem;
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, EmulatorPublicationCutInto,
    ::testing::Values(
        // Every cell on show changes: the lcd file is rewritten from its first byte.
        TCutCase{"TheWindowShifted", false, 0x18},
        // The last line gets shorter: the file is cut.
        TCutCase{"CursorAndBlinkOn", false, 0x0F},
        // One cell out of the window: the file changes in its fourth line only.
        TCutCase{"ACharacterOutOfTheWindow", true, '!'}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
