#pragma once

#include <cstdint>
#include <string_view>

/// One write to a parallel port register as QEMU traces it with -msg timestamp=on:
/// "PID@SECONDS.MICROS:parallel_ioport_write write [SW] addr 0xNN val 0xNN".
struct TPortWrite {
  int64_t Micros = 0;
  /// The register's offset from the port's base: 0 data, 1 status, 2 control.
  unsigned Register = 0;
  uint8_t Value = 0;
};

enum TTraceLine {
  tlOther,    ///< any other line: other events, QEMU's own messages
  tlWrite,    ///< a port write, filled in
  tlUntimed,  ///< a port write without its time stamp: QEMU ran without -msg timestamp=on
};

TTraceLine ParseTraceLine(std::string_view line, TPortWrite& write);
