// The emulated panel driven with any port writes and reads: the bytes it latches are the ones the
// controller's pins see (register select as enable rises, the data bus as enable falls), so its
// panel file always shows what a controller model fed from that pin reading shows; reads give
// back the data and control registers and, with no button file, the idle status byte.
//
// The emulator keeps its state in files, so this target runs it in a private temporary folder.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "panel/controller_model.h"
#include "panel/panel_emulator.h"

namespace {

namespace fs = std::filesystem;

constexpr uint16_t kDataPort = 0x378;
constexpr uint16_t kStatusPort = 0x379;
constexpr uint16_t kControlPort = 0x37A;
constexpr int64_t kSteps[8] = {0, 1, 37, 41, 100, 1520, 4100, 100000};

int64_t Now = 0;
int64_t FakeClock() { return Now; }

std::string Folder;

void RemoveFolder() {
  std::error_code ignored;
  fs::remove_all(Folder, ignored);
}

std::string ReadPanelFile() {
  const std::string path = Folder + "/lcd";
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  Check(fd >= 0, "the panel file exists");
  std::string text;
  std::array<char, 512> buffer;
  for (;;) {
    const ssize_t got = read(fd, buffer.data(), buffer.size());
    Check(got >= 0, "the panel file reads");
    if (got == 0) break;
    text.append(buffer.data(), static_cast<size_t>(got));
  }
  close(fd);
  return text;
}

std::string Rendered(const TDisplayController& controller) {
  std::array<char, TDisplayController::kRenderCapacity> out{};
  return std::string(out.data(), controller.Render(out));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string pattern = (fs::temp_directory_path() / "panel_emulator_fuzzer.XXXXXX").string();
  Check(mkdtemp(pattern.data()) != nullptr, "a temporary folder");
  Folder = pattern;
  std::atexit(RemoveFolder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Now = 1000;
  EmulatedPanel panel(Folder, FakeClock);
  TDisplayController model;
  Check(ReadPanelFile() == Rendered(model), "the panel starts as after power-on");

  // The port inverts both control lines: enable pin = NOT bit 1, register select = NOT bit 3.
  uint8_t dataRegister = 0;
  uint8_t control = 0x0A;
  bool characterAtRise = false;
  for (size_t i = 0; i + 1 < size; i += 2) {
    Now += kSteps[(data[i] >> 2) & 7];
    const uint8_t value = data[i + 1];
    switch (data[i] & 3) {
      case 0:
        panel.Out(value, kDataPort);
        dataRegister = value;
        break;
      case 1: {
        const bool enableWas = (control & 0x02) == 0;
        const bool enableIs = (value & 0x02) == 0;
        panel.Out(value, kControlPort);
        control = value;
        if (!enableWas && enableIs) characterAtRise = (value & 0x08) == 0;
        if (enableWas && !enableIs) {
          model.Latch(characterAtRise, dataRegister, Now);
          Check(ReadPanelFile() == Rendered(model), "the panel file shows the latched bytes");
        }
        break;
      }
      case 2:
        Check(panel.In(kStatusPort) == 0xFF, "no button file: no button down");
        Check(panel.In(kDataPort) == dataRegister, "the data register reads back");
        Check(panel.In(kControlPort) == control, "the control register reads back");
        break;
      default:
        // A write to a port the panel is not on.
        panel.Out(value, static_cast<uint16_t>(kControlPort + 1 + (value & 3)));
        break;
    }
  }
  Check(ReadPanelFile() == Rendered(model), "the panel file shows the latched bytes");
  return 0;
}
