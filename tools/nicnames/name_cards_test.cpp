#include "name_cards.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <set>

namespace {

using TLines = std::vector<std::string>;

const std::vector<TPlannedCard> Cards = {{"0000:00:03.0", "eth0"},
                                         {"0000:00:04.0", "eth1"},
                                         {"0000:00:05.0", "eth2"},
                                         {"0000:00:07.0", "eth3"}};

// The kernel's side of the renames: a name in use is refused (EEXIST), a name nobody has is no
// interface (ENODEV), and an interface that is up cannot be renamed (EBUSY). Failing lets a test
// refuse chosen calls instead, counted from 1, as strace's "inject=ioctl:error=EBUSY:when=N"
// refuses the helper's Nth SIOCSIFNAME.
class TKernelInterfaces : public TNetInterfaces {
 public:
  explicit TKernelInterfaces(std::vector<TInterface> interfaces)
      : Interfaces(std::move(interfaces)) {}

  std::vector<TInterface> List() override { return Interfaces; }

  int Rename(const TRename& rename) override {
    ++Calls;
    TInterface* found = nullptr;
    for (TInterface& interface : Interfaces) {
      if (interface.Name == rename.To) return EEXIST;
      if (interface.Name == rename.From) found = &interface;
    }
    if (found == nullptr) return ENODEV;
    if (Up.count(found->IfIndex) != 0 || Failing.count(Calls) != 0) return EBUSY;
    found->Name = rename.To;
    return 0;
  }

  std::map<int, std::string> Names() const {
    std::map<int, std::string> names;
    for (const TInterface& interface : Interfaces) names[interface.IfIndex] = interface.Name;
    return names;
  }

  std::vector<TInterface> Interfaces;
  std::set<int> Up;
  std::set<int> Failing;
  int Calls = 0;
};

bool NameAll(TKernelInterfaces& kernel, TLines& lines) {
  lines.clear();
  return NameCards(Cards, kernel, [&](const std::string& line) { lines.push_back(line); });
}

// Two cards at each other's names, the second one up: the first has stepped aside to a temporary
// name when the second's rename is refused. It must not stay there, nor take the name of the card
// that is up: it waits at a spare name until the next event, and the log says so for both.
TEST(NameCardsTest, ACardThatIsUpLeavesNoneAtATemporaryName) {
  TKernelInterfaces kernel({{2, "eth1", "0000:00:03.0"}, {3, "eth0", "0000:00:04.0"}});
  kernel.Up = {3};
  TLines lines;
  EXPECT_FALSE(NameAll(kernel, lines));
  EXPECT_EQ(kernel.Names(), (std::map<int, std::string>{{2, "eth4"}, {3, "eth0"}}));
  EXPECT_EQ(lines,
            (TLines{"eth1 is now nictmp0", "cannot rename eth0 to eth1: Device or resource busy",
                    "nictmp0 is now eth4",
                    "card 0 (0000:00:03.0) is eth4 for now; it becomes eth0 at the next "
                    "add event",
                    "card 1 (0000:00:04.0) is eth0 for now; it becomes eth1 at the next "
                    "add event"}));

  // The card is down by the next event: both get their names, without a temporary one.
  kernel.Up.clear();
  EXPECT_TRUE(NameAll(kernel, lines));
  EXPECT_EQ(kernel.Names(), (std::map<int, std::string>{{2, "eth0"}, {3, "eth1"}}));
  EXPECT_EQ(lines, (TLines{"eth0 is now eth1", "eth4 is now eth0"}));
}

TEST(NameCardsTest, AllNamedSaysNothing) {
  TKernelInterfaces kernel({{1, "lo", ""}, {2, "eth0", "0000:00:03.0"}, {3, "ens8", ""}});
  TLines lines;
  EXPECT_TRUE(NameAll(kernel, lines));
  EXPECT_EQ(lines, TLines{});
  EXPECT_EQ(kernel.Calls, 0);
}

// The kernel's probe-order names (every kind of rename: a cycle, a chain, an interface that is no
// card making room), with each rename of the plan refused in turn: whatever failed, no interface
// is left at a temporary name, every interface has a name of the eth range, every card off its
// name is logged, and the next run names them all (and gives no card's name to an interface that
// is no card).
TEST(NameCardsTest, ARefusedRenameAnywhereLeavesNoTemporaryName) {
  const std::vector<TInterface> start = {{1, "lo", ""},
                                         {2, "eth0", "0000:00:04.0"},
                                         {3, "eth1", "0000:00:03.0"},
                                         {4, "eth2", "0000:00:08.0"},
                                         {5, "eth3", "0000:00:05.0"},
                                         {6, "eth4", "0000:00:07.0"},
                                         {7, "eth5", "0000:00:05.0"}};
  const size_t planned = PlanRenames(Cards, start).size();
  ASSERT_EQ(planned, 6u);
  const auto check = [](const TKernelInterfaces& kernel, const TLines& lines, bool named) {
    const std::vector<int> matches = MatchCards(Cards, kernel.Interfaces);
    size_t unnamed = 0;
    for (size_t i = 0; i < kernel.Interfaces.size(); ++i) {
      const TInterface& interface = kernel.Interfaces[i];
      EXPECT_FALSE(IsTemporaryName(interface.Name)) << interface.Name;
      if (interface.Name != "lo") {
        EXPECT_EQ(interface.Name.rfind("eth", 0), 0u) << interface.Name;
      }
      if (matches[i] < 0) {
        // One that was refused may keep a card's name until the next run.
        if (named) {
          EXPECT_GE(interface.Name, "eth4") << "a card's name on one that is no card";
        }
      } else if (interface.Name != Cards[static_cast<size_t>(matches[i])].Name) {
        ++unnamed;
      }
    }
    EXPECT_EQ(unnamed == 0, named);
    size_t logged = 0;
    for (const std::string& line : lines) logged += line.rfind("card ", 0) == 0;
    EXPECT_EQ(logged, unnamed);
  };
  for (int refused = 1; refused <= static_cast<int>(planned); ++refused) {
    SCOPED_TRACE("refused call " + std::to_string(refused));
    TKernelInterfaces kernel(start);
    kernel.Failing = {refused};
    TLines lines;
    check(kernel, lines, NameAll(kernel, lines));

    EXPECT_TRUE(NameAll(kernel, lines));
    check(kernel, lines, true);
  }
}

// The one rename that cannot be planned around is the one out of the temporary name: it is tried
// again, as a refusal there is one of a moment (nothing brings up an interface by a name that no
// setting names) ...
TEST(NameCardsTest, AMomentsRefusalAtTheTemporaryNameIsTriedAgain) {
  TKernelInterfaces kernel({{2, "eth1", "0000:00:03.0"}, {3, "eth0", "0000:00:04.0"}});
  kernel.Failing = {3};
  TLines lines;
  EXPECT_TRUE(NameAll(kernel, lines));
  EXPECT_EQ(kernel.Names(), (std::map<int, std::string>{{2, "eth0"}, {3, "eth1"}}));
  EXPECT_EQ(lines, (TLines{"eth1 is now nictmp0", "eth0 is now eth1",
                           "cannot rename nictmp0 to eth0: Device or resource busy",
                           "nictmp0 is now eth0"}));
}

// ... and one that lasts leaves the card there, said in the log.
TEST(NameCardsTest, ALastingRefusalAtTheTemporaryNameIsLogged) {
  TKernelInterfaces kernel({{2, "nictmp0", "0000:00:03.0"}});
  kernel.Up = {2};
  TLines lines;
  EXPECT_FALSE(NameAll(kernel, lines));
  EXPECT_EQ(kernel.Names(), (std::map<int, std::string>{{2, "nictmp0"}}));
  EXPECT_EQ(lines, (TLines{"cannot rename nictmp0 to eth0: Device or resource busy",
                           "cannot rename nictmp0 to eth0: Device or resource busy",
                           "cannot rename nictmp0 to eth0: Device or resource busy",
                           "card 0 (0000:00:03.0) is nictmp0 for now; it becomes eth0 at the next "
                           "add event"}));
}

TEST(NameCardsTest, InterfacesThatKeepChangingEndTheRun) {
  // A rename that always finds its name taken: as if a driver kept registering interfaces.
  class TChanging : public TKernelInterfaces {
   public:
    using TKernelInterfaces::TKernelInterfaces;
    int Rename(const TRename&) override { return EEXIST; }
  } kernel({{2, "ens3", "0000:00:03.0"}});
  TLines lines;
  EXPECT_FALSE(NameCards(Cards, kernel, [&](const std::string& line) { lines.push_back(line); }));
  EXPECT_EQ(lines, (TLines{"the interfaces kept changing; gave up after 50 rounds"}));
}

}  // namespace
