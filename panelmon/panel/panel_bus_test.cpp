#include "panel/panel_bus.h"

#include <gtest/gtest.h>

namespace {

// The driver's own cycle: control with enable at rest, the byte, enable pulse, enable at rest.
bool Cycle(TPanelBus& bus, uint8_t selectBits, uint8_t value, TPanelBus::TLatched& latched) {
  EXPECT_FALSE(bus.WriteControl(selectBits | 0x02, latched));
  bus.WriteData(value);
  EXPECT_FALSE(bus.WriteControl(selectBits, latched));
  return bus.WriteControl(selectBits | 0x02, latched);
}

TEST(PanelBus, CommandAndCharacterCyclesLatchOnTheFallingEnable) {
  TPanelBus bus;
  TPanelBus::TLatched latched;
  ASSERT_TRUE(Cycle(bus, 0x08, 0x30, latched));
  EXPECT_FALSE(latched.IsData);
  EXPECT_EQ(0x30, latched.Value);
  ASSERT_TRUE(Cycle(bus, 0x00, 'M', latched));
  EXPECT_TRUE(latched.IsData);
  EXPECT_EQ('M', latched.Value);
}

TEST(PanelBus, RegisterSelectCountsAsEnableRisesNotAsItFalls) {
  TPanelBus bus;
  TPanelBus::TLatched latched;
  bus.WriteData(0x41);
  EXPECT_FALSE(bus.WriteControl(0x00, latched));  // rises with the character register selected
  EXPECT_FALSE(bus.WriteControl(0x08, latched));  // select moves while enable is high
  ASSERT_TRUE(bus.WriteControl(0x0A, latched));
  EXPECT_TRUE(latched.IsData);
}

TEST(PanelBus, TheDataByteIsTakenAsEnableFalls) {
  TPanelBus bus;
  TPanelBus::TLatched latched;
  bus.WriteData(0x01);
  EXPECT_FALSE(bus.WriteControl(0x08, latched));
  bus.WriteData(0x0C);
  ASSERT_TRUE(bus.WriteControl(0x0A, latched));
  EXPECT_EQ(0x0C, latched.Value);
  // Enable already low: nothing more falls.
  EXPECT_FALSE(bus.WriteControl(0x0A, latched));
}

}  // namespace
