#include "nic_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

std::ostream& operator<<(std::ostream& out, const TRename& rename) {
  return out << rename.IfIndex << ":" << rename.From << "->" << rename.To;
}

std::ostream& operator<<(std::ostream& out, const TPlannedCard& card) {
  return out << card.Name << "@" << card.PciAddress;
}

namespace {

using TRenames = std::vector<TRename>;

TEST(PciAddressOfSlotTest, BusAndDevfn) {
  EXPECT_EQ(PciAddressOfSlot("0018"), "0000:00:03.0");
  EXPECT_EQ(PciAddressOfSlot("00f9"), "0000:00:1f.1");
  EXPECT_EQ(PciAddressOfSlot("00F9"), "0000:00:1f.1");
  EXPECT_EQ(PciAddressOfSlot("0100"), "0000:01:00.0");
  EXPECT_EQ(PciAddressOfSlot("ff07"), "0000:ff:00.7");
}

TEST(PciAddressOfSlotTest, NoSlot) {
  for (const char* slot : {"", "18", "00018", "0x18", "00g8", " 018"})
    EXPECT_EQ(PciAddressOfSlot(slot), "") << slot;
}

// The boot test's machine: an RTL8139 in slot 3, e1000s in 4 and 7, a PCnet in 5, the disk
// (virtio) in 6 and a virtio network card, which the chip table does not know, in 8.
const std::string MachinePci =
    "0000\t80861237\t0\n"
    "0008\t80867000\t0\n"
    "0009\t80867010\t0\n"
    "0018\t10ec8139\tb\tc001\n"
    "0020\t8086100e\tb\tfeb80000\n"
    "0028\t10222000\ta\tc101\n"
    "0030\t1af41001\ta\tc201\n"
    "0038\t8086100e\tb\tfebc0000\n"
    "0040\t1af41000\tb\tc301\n";
const std::string MachineChips = "1022:2000 pcnet32\n10ec:8139 8139cp\n8086:100e e1000\n";

TEST(PlanCardNamesTest, TheInterviewsCardsInBusOrder) {
  EXPECT_EQ(PlanCardNames(MachinePci, MachineChips),
            (std::vector<TPlannedCard>{{"0000:00:03.0", "eth0"},
                                       {"0000:00:04.0", "eth1"},
                                       {"0000:00:05.0", "eth2"},
                                       {"0000:00:07.0", "eth3"}}));
}

TEST(PlanCardNamesTest, TheDetectionsRule) {
  // The first matching line decides (an empty one hides the chip), case does not matter, a short
  // second word is no device, and a line whose first word is no slot still counts as a card.
  const std::string chips = "1022:2000\n1022:2000 pcnet32\n10EC:8139 8139too\n8086:100e e1000\n";
  const std::string pci =
      "0018\t10222000\t0\n"
      "0020\t10EC8139\t0\n"
      "0028\t8086100\t0\n"
      "zz\t8086100e\t0\n"
      "0100\t8086100e\t0\n";
  EXPECT_EQ(PlanCardNames(pci, chips),
            (std::vector<TPlannedCard>{
                {"0000:00:04.0", "eth0"}, {"", "eth1"}, {"0000:01:00.0", "eth2"}}));
  EXPECT_TRUE(PlanCardNames("", chips).empty());
  EXPECT_TRUE(PlanCardNames(pci, "").empty());
}

const std::vector<TPlannedCard> Cards = {{"0000:00:03.0", "eth0"},
                                         {"0000:00:04.0", "eth1"},
                                         {"0000:00:05.0", "eth2"},
                                         {"0000:00:07.0", "eth3"}};

struct TRenameCase {
  std::string Name;
  std::vector<TInterface> Interfaces;
  TRenames Renames;
};

std::ostream& operator<<(std::ostream& out, const TRenameCase& c) { return out << c.Name; }

class PlanRenamesTest : public testing::TestWithParam<TRenameCase> {};

TEST_P(PlanRenamesTest, Renames) {
  EXPECT_EQ(PlanRenames(Cards, GetParam().Interfaces), GetParam().Renames);
}

TInterface Lo() { return {1, "lo", "", true}; }

INSTANTIATE_TEST_SUITE_P(
    Cases, PlanRenamesTest,
    testing::Values(
        TRenameCase{"AlreadyNamed",
                    {Lo(),
                     {2, "eth0", "0000:00:03.0"},
                     {3, "eth1", "0000:00:04.0"},
                     {4, "eth2", "0000:00:05.0"},
                     {5, "eth3", "0000:00:07.0"},
                     {6, "ens8", "0000:00:08.0"}},
                    {}},
        TRenameCase{
            "PredictableNames",
            {Lo(),
             {2, "ens4", "0000:00:04.0"},
             {3, "ens3", "0000:00:03.0"},
             {4, "ens8", "0000:00:08.0"},
             {5, "ens7", "0000:00:07.0"},
             {6, "ens5", "0000:00:05.0"}},
            {{2, "ens4", "eth1"}, {3, "ens3", "eth0"}, {5, "ens7", "eth3"}, {6, "ens5", "eth2"}}},
        // The kernel's names in probe order: the RTL8139 took eth0 and the virtio card eth2.
        TRenameCase{"ProbeOrderNames",
                    {Lo(),
                     {2, "eth0", "0000:00:04.0"},
                     {3, "eth1", "0000:00:03.0"},
                     {4, "eth2", "0000:00:08.0"},
                     {5, "eth3", "0000:00:05.0"},
                     {6, "eth4", "0000:00:07.0"}},
                    // The virtio card moves out of eth2 to the first name beyond the cards' that
                    // nobody holds (eth5); eth0 and eth1 swap through a temporary name.
                    {{4, "eth2", "eth5"},
                     {5, "eth3", "eth2"},
                     {6, "eth4", "eth3"},
                     {2, "eth0", "nictmp0"},
                     {3, "eth1", "eth0"},
                     {2, "nictmp0", "eth1"}}},
        TRenameCase{
            "ThreeCycle",
            {{2, "eth1", "0000:00:03.0"}, {3, "eth2", "0000:00:04.0"}, {4, "eth0", "0000:00:05.0"}},
            {{2, "eth1", "nictmp0"},
             {3, "eth2", "eth1"},
             {4, "eth0", "eth2"},
             {2, "nictmp0", "eth0"}}},
        TRenameCase{"ACardThatIsNotThereLeavesItsNameToWhoeverHasIt",
                    {{2, "eth0", "0000:00:08.0"}, {3, "eth7", "0000:00:04.0"}},
                    {{3, "eth7", "eth1"}}},
        TRenameCase{"NameInUseByAnInterfaceThatCannotMove",
                    {{2, "eth0", "0000:00:08.0", false},
                     {3, "eth1", "0000:00:03.0"},
                     {4, "eth2", "0000:00:04.0"}},
                    // eth0 stays with the card that cannot move; the RTL8139 then cannot be
                    // eth0 and makes room for the e1000 at eth4 (eth3 is the fourth card's).
                    {{3, "eth1", "eth4"}, {4, "eth2", "eth1"}}},
        // Nobody needs eth0 then: the e1000 keeps it.
        TRenameCase{"ACardThatCannotMoveKeepsItsName",
                    {{2, "eth1", "0000:00:03.0", false}, {3, "eth0", "0000:00:04.0"}},
                    {}},
        TRenameCase{"SecondInterfaceOfOneFunctionIsNoCard",
                    {{3, "eth1", "0000:00:03.0"}, {2, "eth5", "0000:00:03.0"}},
                    {{2, "eth5", "eth0"}}},
        TRenameCase{
            "TemporaryNameNotInUse",
            {{2, "eth1", "0000:00:03.0"}, {3, "eth0", "0000:00:04.0"}, {4, "nictmp0", "", false}},
            {{2, "eth1", "nictmp1"}, {3, "eth0", "eth1"}, {2, "nictmp1", "eth0"}}},
        // A run that was refused or killed half-way: the card goes on to its name, or to a spare
        // one where that is held for good; nothing stays at a temporary name.
        TRenameCase{"LeftAtATemporaryName",
                    {{2, "nictmp0", "0000:00:03.0"}, {3, "eth0", "0000:00:04.0"}},
                    {{3, "eth0", "eth1"}, {2, "nictmp0", "eth0"}}},
        TRenameCase{"LeftAtATemporaryNameWhileItsNameIsHeldForGood",
                    {{2, "nictmp0", "0000:00:03.0"}, {3, "eth0", "0000:00:04.0", false}},
                    {{2, "nictmp0", "eth4"}}},
        TRenameCase{"NoCardAtATemporaryName", {{2, "nictmp3", ""}}, {{2, "nictmp3", "eth4"}}},
        // The virtio card, its add event still ahead, holds card 3's name: udev makes its name
        // from eth3 in that event, so it stays until then, and card 3 waits for it.
        TRenameCase{"NoCardBeforeItsAddEventStays",
                    {{2, "eth3", "0000:00:08.0", true, false}, {3, "ens7", "0000:00:07.0"}},
                    {}},
        TRenameCase{"NoCardInItsAddEventMoves",
                    {{2, "eth3", "0000:00:08.0", true, true}, {3, "ens7", "0000:00:07.0"}},
                    {{2, "eth3", "eth4"}, {3, "ens7", "eth3"}}},
        // A card's own naming by udev is off (the rule keeps the name its event found): a card
        // moves before its event as well.
        TRenameCase{
            "CardsBeforeTheirAddEventsMove",
            {{2, "eth1", "0000:00:03.0", true, false}, {3, "eth0", "0000:00:04.0", true, false}},
            {{2, "eth1", "nictmp0"}, {3, "eth0", "eth1"}, {2, "nictmp0", "eth0"}}},
        TRenameCase{
            "SpareNamesSkipNamesInUse",
            {{2, "eth0", ""},
             {3, "eth1", ""},
             {4, "eth4", ""},
             {5, "ens3", "0000:00:03.0"},
             {6, "ens4", "0000:00:04.0"}},
            {{2, "eth0", "eth5"}, {3, "eth1", "eth6"}, {5, "ens3", "eth0"}, {6, "ens4", "eth1"}}}),
    [](const testing::TestParamInfo<TRenameCase>& info) { return info.param.Name; });

TEST(MatchCardsTest, LowestIfIndexOfAFunction) {
  const std::vector<TInterface> interfaces = {{7, "eth9", "0000:00:03.0"},
                                              {4, "eth8", "0000:00:03.0"},
                                              {5, "x", ""},
                                              {6, "y", "0000:00:07.0"}};
  EXPECT_EQ(MatchCards(Cards, interfaces), (std::vector<int>{-1, 0, -1, 3}));
}

// Any names at all, as the kernel, udev and earlier runs may leave them: applied one by one to a
// namespace that refuses a name in use, the renames always succeed and give every card its name,
// leave nothing that can move at a temporary name, and touch no interface that is no card and
// holds neither a card's name nor a temporary one, nor any that cannot move or is no card and not
// yet announced.
TEST(PlanRenamesTest, AnyStartingNamesEndNamed) {
  std::mt19937 random(13);
  const std::vector<std::string> names = {"eth0", "eth1", "eth2",    "eth3",    "eth4", "eth5",
                                          "ens3", "ens4", "nictmp0", "rename7", "lo"};
  const std::vector<std::string> addresses = {"0000:00:03.0", "0000:00:04.0", "0000:00:05.0",
                                              "0000:00:07.0", "0000:00:08.0", ""};
  for (int round = 0; round < 4000; ++round) {
    std::vector<std::string> pool = names;
    std::shuffle(pool.begin(), pool.end(), random);
    std::vector<TInterface> interfaces;
    const size_t count = random() % 8;
    for (size_t i = 0; i < count; ++i) {
      interfaces.push_back({static_cast<int>(i + 2), pool[i],
                            addresses[random() % addresses.size()], random() % 8 != 0,
                            random() % 4 != 0});
    }
    std::map<std::string, int> held;
    for (const TInterface& interface : interfaces) held[interface.Name] = interface.IfIndex;
    const TRenames renames = PlanRenames(Cards, interfaces);
    for (const TRename& rename : renames) {
      ASSERT_EQ(held.count(rename.To), 0u) << "round " << round << ": " << rename;
      ASSERT_EQ(held.at(rename.From), rename.IfIndex) << "round " << round << ": " << rename;
      held.erase(rename.From);
      held[rename.To] = rename.IfIndex;
    }
    const std::vector<int> matches = MatchCards(Cards, interfaces);
    const auto stays = [&](size_t i) {
      return !interfaces[i].Movable || (matches[i] < 0 && !interfaces[i].Announced);
    };
    std::map<int, std::string> now;
    for (const auto& [name, ifIndex] : held) now[ifIndex] = name;
    for (size_t i = 0; i < interfaces.size(); ++i) {
      const TInterface& interface = interfaces[i];
      const bool moved = now[interface.IfIndex] != interface.Name;
      if (stays(i)) {
        ASSERT_FALSE(moved) << "round " << round;
        continue;
      }
      ASSERT_FALSE(IsTemporaryName(now[interface.IfIndex])) << "round " << round;
      if (matches[i] >= 0) {
        const std::string& name = Cards[static_cast<size_t>(matches[i])].Name;
        bool blocked = false;
        for (size_t j = 0; j < interfaces.size(); ++j)
          blocked |= stays(j) && interfaces[j].Name == name && j != i;
        if (!blocked) {
          ASSERT_EQ(now[interface.IfIndex], name) << "round " << round;
        }
      } else if (!IsTemporaryName(interface.Name) &&
                 (interface.Name.rfind("eth", 0) != 0 || interface.Name.size() != 4 ||
                  interface.Name[3] > '3')) {
        ASSERT_FALSE(moved) << "round " << round << ": " << interface.Name;
      }
    }
  }
}

TEST(IsTemporaryNameTest, PrefixAndNumber) {
  for (const char* name : {"nictmp0", "nictmp12"}) EXPECT_TRUE(IsTemporaryName(name)) << name;
  for (const char* name : {"nictmp", "nictmpx", "nictmp1a", "eth0", "xnictmp0", ""})
    EXPECT_FALSE(IsTemporaryName(name)) << name;
}

}  // namespace
