#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "panel/port_io.h"

/// Microseconds of the monotonic clock.
int64_t MonotonicMicros();

/// How the emulator writes its two files once they stand: pwrite and ftruncate on the descriptors
/// it keeps. Tests pass their own, to look at the files between two writes or to cut in there as
/// a signal handler could. Both calls are async-signal-safe.
class TPanelFileWriter {
 public:
  virtual ~TPanelFileWriter() = default;
  /// All size bytes at offset; false with errno set on failure.
  virtual bool Put(int fd, const char* data, size_t size, off_t offset);
  /// The file cut to length; false with errno set on failure.
  virtual bool Cut(int fd, off_t length);
};

/// The front panel emulated at the port level, kept in a folder (PANELMON_EMULATOR=DIR):
///   DIR/lcd      the display's state, current after every bus cycle: rewritten in place, from the
///                first character that changed, after every bus cycle that changed it
///   DIR/lcd.gen  the generation of DIR/lcd, 20 decimal digits and a line feed: odd while DIR/lcd
///                is being rewritten, even when it holds one whole state (see ReadPanelFile)
///   DIR/buttons  one word, enter|escape|up|down, or empty: the button held down; looked at (one
///                fstat of a kept descriptor) at every status register read
///   DIR/trace    when present at start, every port access appended as "MICROS out|in PORT VALUE"
///   DIR/upset    one word, 4bit|off|shift|scribble: what the field does to the controller (the
///                4-bit interface, display off, the window shifted 7 cells, garbage in the cells
///                on show); applied once at the next status register read, then removed
/// It decodes the control register as the display controller's pins see it (register select taken
/// when the enable pin rises, the data byte latched when it falls), so a fault in the driver's bus
/// cycle shows on the display. The controller starts as after power-on: blank, display off.
/// Out and In are async-signal-safe and allocate nothing; they make no system call for an
/// unchanged display, three (pwrite) for a changed one, one (fstat) for a status read of an
/// unchanged buttons file. Create it in the process that uses it.
/// A signal handler may draw through Out and In in the middle of a change of DIR/lcd, when it does
/// not return into it (the daemon's termination handler ends the process): its own change makes
/// the generation odd, rewrites all of DIR/lcd and makes it even, whatever the change it cut into
/// had written.
class EmulatedPanel : public PortIo {
 public:
  using TClock = int64_t (*)();

  /// Creates DIR/lcd and opens DIR/trace if it exists; throws std::runtime_error with the reason
  /// on failure. The clock stamps the trace and times the controller; the writer writes DIR/lcd
  /// and DIR/lcd.gen (tests pass their own of both; the writer must outlive the panel).
  explicit EmulatedPanel(const std::string& dir, TClock clock = MonotonicMicros,
                         TPanelFileWriter* writer = nullptr);
  ~EmulatedPanel() override;
  EmulatedPanel(const EmulatedPanel&) = delete;
  EmulatedPanel& operator=(const EmulatedPanel&) = delete;

  /// Always grants.
  int RequestAccess(uint16_t base, unsigned count) override;
  void Out(uint8_t value, uint16_t port) override;
  uint8_t In(uint16_t port) override;

 private:
  struct TState;
  std::unique_ptr<TState> State_;
};

/// How long ReadPanelFile goes on reading while it meets the emulator writing.
inline constexpr std::chrono::milliseconds kPanelReadPatience{1000};

/// DIR/lcd as one whole state of the emulated controller, read as every reader of the emulator
/// must: the generation in DIR/lcd.gen the same even number before and after the read, else read
/// again, for up to patience. A folder without DIR/lcd.gen (tools/lcdtrace replaces DIR/lcd whole)
/// is taken as read. Nothing when DIR/lcd cannot be read, or when no read within patience found
/// one whole state (DIR/lcd.gen stayed odd: a writer stopped or killed half-way through a change;
/// or it changed at every read); problem, when given, then says which, naming the file.
std::optional<std::string> ReadPanelFile(const std::string& dir, std::string* problem = nullptr,
                                         std::chrono::milliseconds patience = kPanelReadPatience);
