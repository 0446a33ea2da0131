/*
 * Checks which lines of /proc/net/dev count as network devices, how an address becomes dotted
 * decimal, and how interface addresses are asked from the kernel. The first two are pure functions
 * driven by tables. The address queries run against the real machine, so they expect no more than
 * what holds on any host, and they cover both the socket kept by the program and one supplied by
 * the caller.
 */
#include "stats/net_devices.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include "util/file_io.h"

namespace {

// A file's text and the names expected from it, in order; What labels the row when it fails.
struct TSelectCase {
  const char* What;
  const char* Text;
  std::vector<std::string> Devices;
};

class SelectNetDevicesTest : public testing::TestWithParam<TSelectCase> {};

TEST_P(SelectNetDevicesTest, ListsEthAndPpp0LinesInFileOrder) {
  EXPECT_EQ(SelectNetDevices(GetParam().Text), GetParam().Devices) << GetParam().What;
}

// Selection searches the whole line: veth3a qualifies because it contains "eth", ppp1 does not
// contain "ppp0", and br-lan is taken for a word after its colon. The name is what precedes the
// first colon, trimmed at its ends only, so "weird ppp0x" keeps its inner blank.
INSTANTIATE_TEST_SUITE_P(
    Files, SelectNetDevicesTest,
    testing::Values(TSelectCase{"kernel layout with headers",
                                "Inter-|   Receive                            |  Transmit\n"
                                " face |bytes    packets errs drop fifo frame|bytes    packets\n"
                                "    lo: 1 2 3 4 5 6 7 8 9 10\n"
                                "  eth1:   5000 50 0 0 0 0 0 0 7000 70\n"
                                "  eth0:1 2 3 4 5 6 7 8 9 10\n"
                                "  ppp0: 1 2 3 4 5 6 7 8 9 10\n"
                                "  ppp1: 1 2 3 4 5 6 7 8 9 10\n"
                                " veth3a: 1 2 3 4 5 6 7 8 9 10\n"
                                "dummy0: 1 2 3 4 5 6 7 8 9 10\n"
                                "tun0: 1 2 3 4 5 6 7 8 9 10",
                                {"eth1", "eth0", "ppp0", "veth3a"}},
                    TSelectCase{"the words may stand anywhere on the line",
                                "br-lan: 1 2 3 eth 5\n\tweird ppp0x :1\n",
                                {"br-lan", "weird ppp0x"}},
                    TSelectCase{"duplicates kept", "eth0: 1\neth0: 2\n", {"eth0", "eth0"}},
                    TSelectCase{"none qualifies", "    lo: 1 2 3 4 5 6 7 8 9 10\n", {}},
                    TSelectCase{"empty file", "", {}}));

// Address is in host byte order, so the hexadecimal digits read in the same order as the text.
struct TQuadCase {
  uint32_t Address;
  const char* Text;
};

class DottedQuadTest : public testing::TestWithParam<TQuadCase> {};

// Every part's width, 0 and 255 at both ends, and the byte order: as inet_ntop writes them.
TEST_P(DottedQuadTest, WritesTheFourPartsHighByteFirst) {
  EXPECT_EQ(DottedQuad(GetParam().Address), GetParam().Text);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, DottedQuadTest,
    testing::Values(TQuadCase{0, "0.0.0.0"}, TQuadCase{0xFFFFFFFF, "255.255.255.255"},
                    TQuadCase{0x7F000001, "127.0.0.1"}, TQuadCase{0xC0A80101, "192.168.1.1"},
                    TQuadCase{0x01020304, "1.2.3.4"}, TQuadCase{0x640A6300, "100.10.99.0"},
                    TQuadCase{0x0A09B0FF, "10.9.176.255"}));

TEST(GetIfAddress, LoopbackAndMissingInterfaces) {
  // Every network namespace has a loopback device; it is up with 127.0.0.1 in the host's.
  std::string loopback = GetIfAddress("lo");
  EXPECT_TRUE(loopback == "127.0.0.1" || loopback == "0.0.0.0") << loopback;
  EXPECT_EQ(GetIfAddress("nosuchif0"), "0.0.0.0");
  EXPECT_EQ(GetIfAddress(""), "0.0.0.0");
  // The name is cut to 15 characters plus a terminator to fit the kernel's request, so the lookup
  // is really for "a-name-much-lon".
  EXPECT_EQ(GetIfAddress("a-name-much-longer-than-the-kernel-allows"), "0.0.0.0");
}

TEST(GetIfAddress, ThroughAKeptSocketTheSameAnswers) {
  TFileDescriptor sock(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(sock.IsOpen());
  // Repeating the pair puts a good query after a failed one, showing that an unknown interface
  // does not spoil the socket.
  for (int i = 0; i < 3; ++i) {
    // Compares the two overloads with each other instead of with a fixed address, because loopback
    // may be down here.
    EXPECT_EQ(GetIfAddress(sock.Get(), "lo"), GetIfAddress("lo"));
    EXPECT_EQ(GetIfAddress(sock.Get(), "nosuchif0"), "0.0.0.0");
  }
  // A negative descriptor is answered before any request reaches the kernel.
  EXPECT_EQ(GetIfAddress(-1, "lo"), "0.0.0.0");
}

}  // namespace
