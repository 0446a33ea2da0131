/*
 * Feeds single trace lines to the parser and checks both the kind it reports and what it leaves in
 * the caller's write. Good, untimed and damaged lines each have their own test.
 */
#include "qemu_trace.h"

#include <gtest/gtest.h>

namespace {

TEST(QemuTrace, TimedWriteGivesRegisterValueAndMicroseconds) {
  TPortWrite write;
  ASSERT_EQ(
      tlWrite,
      ParseTraceLine("14045@1797618893.611094:parallel_ioport_write write [SW] addr 0x02 val 0xcc",
                     write));
  // The seconds times a million plus the fraction: 1797618893 and 611094 join into one number,
  // which needs 64 bits.
  EXPECT_EQ(1797618893611094, write.Micros);
  EXPECT_EQ(2u, write.Register);
  EXPECT_EQ(0xCC, write.Value);
}

TEST(QemuTrace, UntimedWriteIsToldApart) {
  TPortWrite write;
  // The arguments are valid here; only the missing stamp makes the line untimed.
  EXPECT_EQ(tlUntimed,
            ParseTraceLine("parallel_ioport_write write [SW] addr 0x00 val 0xaa", write));
}

TEST(QemuTrace, OtherLinesAreNotWrites) {
  const char* lines[] = {
      "14045@1797618893.611036:parallel_ioport_read read [SW] addr 0x02 val 0xcc",
      "2026-12-18T18:34:57.503953Z qemu-system-i386: terminating on signal 15",
      "",
      // Cut short by a killed QEMU, or damaged: never half taken.
      "14045@1797618893.611094:parallel_ioport_write write [SW] addr 0x02 val 0x",
      "14045@1797618893.611094:parallel_ioport_write write [SW] addr 0x02 val 0x1ff",
      "14045@1797618893.61109:parallel_ioport_write write [SW] addr 0x02 val 0x0a",
      "14045@1797618893.611094:parallel_ioport_write write [SW] addr 0x02 val 0x0a trailing",
      "x@1797618893.611094:parallel_ioport_write write [SW] addr 0x02 val 0x0a",
  };
  for (const char* line : lines) {
    TPortWrite write;
    // A marker no line above carries, so a parser that stored part of a refused line would show.
    write.Value = 0x5A;
    EXPECT_EQ(tlOther, ParseTraceLine(line, write)) << line;
    EXPECT_EQ(0x5A, write.Value) << line;
  }
}

}  // namespace
