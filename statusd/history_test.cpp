/*
 * Checks the sample history, the interface rates and the JSON text that a page refresh gets. The
 * history and the rates are driven by sequence numbers and stamps that the tests choose, so each
 * expected figure can be worked out by hand. The JSON tests compare whole texts or fragments,
 * which pins down the field names, rounding and escapes.
 */
#include "history.h"

#include <gtest/gtest.h>

#include "figures.h"
#include "json_text.h"
#include "status_json.h"

namespace {

TEST(History, BoundedToTenMinutesAndAskedFromASample) {
  THistory history;
  // Of the 1000 samples the first 400 are pushed out, which leaves Seq 401 to 1000.
  for (int64_t seq = 1; seq <= 1000; ++seq) history.Add({seq, seq * 1000, 1, 2, {}});
  ASSERT_EQ(history.Samples().size(), THistory::kCapacity);
  EXPECT_EQ(history.Samples().front().Seq, 401);
  EXPECT_EQ(history.After(998).size(), 2u);
  EXPECT_EQ(history.After(998).front()->Seq, 999);
  EXPECT_EQ(history.After(1000).size(), 0u);
  EXPECT_EQ(history.After(-1).size(), THistory::kCapacity);
  // Sample 5 is long gone, so a page that far behind gets everything still held, beginning at 401.
  EXPECT_EQ(history.After(5).size(), THistory::kCapacity);
}

constexpr std::string_view kHeader =
    "Inter-|   Receive                                                |  Transmit\n"
    " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs "
    "drop fifo colls carrier compressed\n";

// The first number after the name is the received bytes and the ninth the sent bytes. The packet
// counts stay at 10 and 20, so the packet rates between two readings are 0.
std::string NetDev(int64_t eth0Rx, int64_t eth0Tx, bool withEth1) {
  std::string text(kHeader);
  text += "    lo: 500 5 0 0 0 0 0 0 500 5 0 0 0 0 0 0\n";
  text += "  eth0: " + std::to_string(eth0Rx) + " 10 0 0 0 0 0 0 " + std::to_string(eth0Tx) +
          " 20 0 0 0 0 0 0\n";
  if (withEth1) text += "  eth1: 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n";
  return text;
}

TEST(InterfaceSamples, RatesOfEveryCardSinceTheLastReading) {
  std::map<std::string, TIfCounters> last;
  std::vector<TIfSample> first = InterfaceSamples(NetDev(1000, 2000, true), 100, 0, last);
  // The text lists lo as well, but only the two cards are expected back.
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].Name, "eth0");
  EXPECT_EQ(first[0].Bytes.Rx, 0);
  // Two seconds lie between the stamps: (3000 - 1000) / 2 gives 1000 received and (2500 - 2000) /
  // 2 gives 250 sent.
  std::vector<TIfSample> second = InterfaceSamples(NetDev(3000, 2500, true), 102, 0, last);
  ASSERT_EQ(second.size(), 2u);
  EXPECT_DOUBLE_EQ(second[0].Bytes.Rx, 1000);
  EXPECT_DOUBLE_EQ(second[0].Bytes.Tx, 250);
  EXPECT_DOUBLE_EQ(second[0].Packets.Rx, 0);
  // A card that went away is forgotten; one that comes back starts from nothing.
  InterfaceSamples(NetDev(3000, 2500, false), 103, 0, last);
  EXPECT_EQ(last.count("eth1"), 0u);
  std::vector<TIfSample> back = InterfaceSamples(NetDev(3000, 2500, true), 104, 0, last);
  EXPECT_EQ(back[1].Bytes.Rx, 0);
}

TEST(StatusJson, OneRefresh) {
  // 1536.25 becomes 1536.3 because the half is rounded away from zero, the whole rates lose their
  // decimal, and the missing memory share is written as null.
  TSample sample{7, 1700000000123, 12, std::nullopt, {{"eth0", {1536.25, 2}, {3, 4}}}};
  std::string json = StatusJson(3600, true, 7, {{"eth0", "192.0.2.1"}}, {&sample});
  EXPECT_EQ(json,
            "{\"uptime\":3600,\"sampling\":true,\"seq\":7,\"addresses\":{\"eth0\":\"192.0.2.1\"},"
            "\"samples\":[{\"seq\":7,\"t\":1700000000123,\"cpu\":12,\"mem\":null,\"if\":[{\"name\":"
            "\"eth0\",\"rxB\":1536.3,\"txB\":2,\"rxP\":3,\"txP\":4}]}]}");
}

TEST(StatusJson, InfoEscapesWhatTheConfigurationHolds) {
  TBoxInfo info;
  info.HostName = "a\"b<script>";
  info.Config = {"x\\y", std::string("bad\xff") + "\x01"};
  std::string json = InfoJson(info);
  EXPECT_NE(json.find("\"hostname\":\"a\\u0022b\\u003cscript\\u003e\""), std::string::npos) << json;
  // The byte 0xff can begin no UTF-8 sequence and is replaced, while 0x01 is valid text and is
  // escaped as a control character.
  EXPECT_NE(json.find("\"x\\u005cy\",\"bad\\ufffd\\u0001\""), std::string::npos) << json;
}

TEST(JsonText, Utf8PassesAndNumbersAreShort) {
  std::string out;
  AppendJsonString(out, "Gr\xc3\xbc\xc3\x9f\xe2\x82\xac");
  EXPECT_EQ(out, "\"Gr\xc3\xbc\xc3\x9f\xe2\x82\xac\"");
  out.clear();
  // Each byte of a refused sequence is replaced on its own: two for the overlong form of 0 and
  // three for the surrogate D800, five in all.
  AppendJsonString(out, "\xc0\x80\xed\xa0\x80");  // overlong and surrogate forms
  EXPECT_EQ(out, "\"\\ufffd\\ufffd\\ufffd\\ufffd\\ufffd\"");
  out.clear();
  AppendJsonNumber(out, 0.04);
  out += ' ';
  // The product overflows to infinity, which must come out as 0 since JSON has no word for it.
  AppendJsonNumber(out, 1e300 * 1e300);
  out += ' ';
  AppendJsonNumber(out, 12.96);
  out += ' ';
  AppendJsonInt(out, -5);
  EXPECT_EQ(out, "0 0 13 -5");
}

}  // namespace
