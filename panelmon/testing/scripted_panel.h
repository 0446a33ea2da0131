#pragma once

// The panel of the menu and screen unit tests: the emulator draws, and the buttons come from a
// script, read by read.

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "daemon.h"
#include "panel/lcd_display.h"
#include "panel/panel_emulator.h"
#include "panel/port_io.h"
#include "util/temp_dir.h"

/// Status bytes: no button, and the four buttons held.
inline constexpr uint8_t kNone = 0xFF, kEnter = 0xE7, kEscape = 0xC7, kUp = 0xCF, kDown = 0xEF;

/// The lcd file's state line with the blinking cursor on row 1 and on row 2.
inline constexpr const char* kCursorRow1 = "address=0 shift=0 display=on cursor=on blink=on";
inline constexpr const char* kCursorRow2 = "address=40 shift=0 display=on cursor=on blink=on";

/// Status reads come from the script, and each one records what the panel showed at that moment.
/// A script that runs out ends the test with an error instead of a hang.
class TScriptedButtons : public PortIo {
 public:
  TScriptedButtons(EmulatedPanel& panel, std::string lcdPath)
      : Panel_(panel), LcdPath_(std::move(lcdPath)) {}

  int RequestAccess(uint16_t base, unsigned count) override {
    return Panel_.RequestAccess(base, count);
  }
  void Out(uint8_t value, uint16_t port) override { Panel_.Out(value, port); }
  uint8_t In(uint16_t port) override {
    if (port != kStatusPort) return Panel_.In(port);
    if (Script.empty()) throw std::runtime_error("button script exhausted");
    Seen.push_back(ReadLcd(LcdPath_));
    const uint8_t status = Script.front();
    Script.pop_front();
    return status;
  }

  static std::string ReadLcd(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::deque<uint8_t> Script;
  std::vector<std::string> Seen;  // the panel at each status read

 private:
  static constexpr uint16_t kStatusPort = kPanelBasePort + 1;

  EmulatedPanel& Panel_;
  std::string LcdPath_;
};

/// The visible rows and the state line of an lcd file: "row1|row2|address=..."
inline std::string Shown(const std::string& lcd) {
  std::vector<std::string> lines;
  std::stringstream in(lcd);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  if (lines.size() < 5) return "incomplete: " + lcd;
  return lines[0] + "|" + lines[1] + "|" + lines[4];
}

/// An initialised display on the emulator in a folder of its own, set as LCD for the test.
class ScriptedPanelTest : public testing::Test {
 protected:
  void SetUp() override {
    Emulator_ = std::make_unique<EmulatedPanel>(Dir_.Path().string());
    Buttons_ = std::make_unique<TScriptedButtons>(*Emulator_, LcdPath());
    Display_ = std::make_unique<TLCDDisplay>(*Buttons_);
    ASSERT_EQ(Display_->OpenPort(), 0);
    Display_->Initialize();
    LCD = Display_.get();
  }
  void TearDown() override { LCD = nullptr; }

  void Script(std::initializer_list<uint8_t> reads) { Buttons_->Script = reads; }
  std::string Now() const { return Shown(TScriptedButtons::ReadLcd(LcdPath())); }
  std::string SeenAt(size_t read) const {
    return read < Buttons_->Seen.size() ? Shown(Buttons_->Seen[read]) : "no such read";
  }
  size_t ReadsLeft() const { return Buttons_->Script.size(); }
  std::string LcdPath() const { return (Dir_.Path() / "lcd").string(); }

  TTempDir Dir_{"menu_test"};
  std::unique_ptr<EmulatedPanel> Emulator_;
  std::unique_ptr<TScriptedButtons> Buttons_;
  std::unique_ptr<TLCDDisplay> Display_;
};
