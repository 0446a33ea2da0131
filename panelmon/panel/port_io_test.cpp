#include "panel/port_io.h"

#include <gtest/gtest.h>

namespace {

// Without granted access a port instruction would kill the process; these must not execute one.
TEST(HardwarePorts, UngrantedPortsAreNeverTouched) {
  HardwarePorts ports;
  ports.Out(0x0B, 0x37A);
  ports.Out(0x41, 0x378);
  EXPECT_EQ(ports.In(0x379), 0xFF);
}

}  // namespace
