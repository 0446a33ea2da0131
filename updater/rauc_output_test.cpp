/*
 * Feeds whole JSON documents to the status parser, the bundle parser and the JSON reader beneath
 * them, and compares the results field by field. The status tests parse a text and then ask the
 * filled TRaucStatus for its booted and its other root slot, so parsing and slot choice are
 * checked together. Refusals are compared as complete strings, which fixes the wording of each
 * message and the byte offset in it. All input is held in the tests; no RAUC has to be installed.
 */
#include "rauc_output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json_value.h"

namespace {

// As RAUC 1.8 prints it, on one line, for two root slots with a boot partition beside each.
constexpr std::string_view kStatus =
    R"({"compatible":"morvane-gx-710","variant":"","booted":"A","boot_primary":"rootfs.1",)"
    R"("slots":[{"rootfs.0":{"class":"rootfs","device":"/dev/sda2","type":"raw","bootname":"A",)"
    R"("state":"booted","parent":null,"mountpoint":"/","boot_status":"good","slot_status":)"
    R"({"bundle":{"compatible":"morvane-gx-710"},"status":"ok"}}},)"
    R"({"efi.0":{"class":"efi","device":"/dev/sda1","type":"vfat","bootname":null,)"
    R"("state":"inactive","parent":"rootfs.0","mountpoint":null,"boot_status":null}},)"
    R"({"rootfs.1":{"class":"rootfs","device":"/dev/sda3","type":"raw","bootname":"B",)"
    R"("state":"inactive","parent":null,"mountpoint":null,"boot_status":"bad","slot_status":)"
    R"({"bundle":{"compatible":"morvane-gx-710","version":"2.00.58","build":"x"},)"
    R"("checksum":{"sha256":"ab","size":5},"installed":{"timestamp":"2026-01-01T00:00:00Z",)"
    R"("count":1},"status":"ok"}}}]})";

// The checks for size and for nullptr are ASSERTs because the lines after them dereference the
// pointers; an EXPECT would go on and crash the test program instead of reporting a failure.
TEST(RaucStatus, FindsTheRunningAndTheOtherRootSlot) {
  TRaucStatus status;
  ASSERT_EQ(ParseRaucStatus(kStatus, status), "");
  EXPECT_EQ(status.Compatible, "morvane-gx-710");
  // The text names three slots, but "efi.0" has the class "efi" and is left out, so two remain.
  ASSERT_EQ(status.RootSlots.size(), 2u);
  ASSERT_NE(status.Booted(), nullptr);
  EXPECT_EQ(status.Booted()->BootName, "A");
  // The first image was written by the build, not installed by RAUC: it has no version.
  EXPECT_EQ(status.Booted()->Version, std::nullopt);
  // RAUC gives this as text: "good" must arrive as true here and "bad" as false for the other
  // slot. A slot without a value would fail both checks, since an empty optional equals neither.
  EXPECT_EQ(status.Booted()->BootGood, true);
  ASSERT_NE(status.Other(), nullptr);
  EXPECT_EQ(status.Other()->Name, "rootfs.1");
  EXPECT_EQ(status.Other()->BootName, "B");
  EXPECT_EQ(status.Other()->Version, "2.00.58");
  EXPECT_EQ(status.Other()->BootGood, false);
}

// Other() names the target of an installation, so it must give nothing when the choice is not
// clear.
TEST(RaucStatus, NoOtherSlotWithoutABootedOneOrWithMoreThanTwo) {
  const std::string two =
      R"({"compatible":"c","slots":[{"rootfs.0":{"class":"rootfs","state":"inactive"}},)"
      R"({"rootfs.1":{"class":"rootfs","state":"inactive"}}]})";
  TRaucStatus status;
  // With both slots inactive either could be the one that is running, so neither may be offered as
  // the other.
  ASSERT_EQ(ParseRaucStatus(two, status), "");
  EXPECT_EQ(status.Booted(), nullptr);
  EXPECT_EQ(status.Other(), nullptr);
  const std::string three =
      R"({"compatible":"c","slots":[{"rootfs.0":{"class":"rootfs","state":"booted"}},)"
      R"({"rootfs.1":{"class":"rootfs","state":"inactive"}},)"
      R"({"rootfs.2":{"class":"rootfs","state":"inactive"}}]})";
  // One slot is booted here, but two more remain beside it, and nothing tells which of them should
  // be written.
  ASSERT_EQ(ParseRaucStatus(three, status), "");
  EXPECT_NE(status.Booted(), nullptr);
  EXPECT_EQ(status.Other(), nullptr);
}

// The first case shows that the JSON reader's own message is passed on behind the "rauc status: "
// prefix. In the last two a slot must be an object with exactly one member, whose key is the
// slot's name: the number 1 and an object with both "a" and "b" are refused alike.
TEST(RaucStatus, RefusesWhatIsNotItsShape) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "rauc status: json: end of text where a value belongs at byte 0"},
      {"[]", "rauc status: no \"compatible\" string"},
      {R"({"compatible":1,"slots":[]})", "rauc status: no \"compatible\" string"},
      {R"({"compatible":"c"})", "rauc status: no \"slots\" list"},
      {R"({"compatible":"c","slots":{}})", "rauc status: no \"slots\" list"},
      {R"({"compatible":"c","slots":[1]})", "rauc status: a slot that is not one named object"},
      {R"({"compatible":"c","slots":[{"a":{},"b":{}}]})",
       "rauc status: a slot that is not one named object"},
  };
  for (const auto& [text, error] : cases) {
    TRaucStatus status;
    EXPECT_EQ(ParseRaucStatus(text, status), error) << text;
  }
}

// The null, the lists and the nested image object stand for members the client has no use for;
// they must be passed over without an error.
TEST(BundleInfo, ReadsCompatibleAndVersion) {
  TBundleInfo info;
  ASSERT_EQ(ParseBundleInfo(R"({"compatible":"morvane-gx-710","version":"2.00.58",)"
                            R"("description":null,"build":"20260101","hooks":[],"images":[)"
                            R"({"rootfs":{"variant":null,"filename":"root.img","checksum":"ab",)"
                            R"("size":5,"hooks":[],"adaptive":[]}}]})",
                            info),
            "");
  EXPECT_EQ(info.Compatible, "morvane-gx-710");
  EXPECT_EQ(info.Version, "2.00.58");
  EXPECT_EQ(ParseBundleInfo(R"({"compatible":"c"})", info), "rauc info: no \"version\" string");
  EXPECT_EQ(ParseBundleInfo(R"({"version":"2.00.1"})", info),
            "rauc info: no \"compatible\" string");
  // Plain text in place of JSON is refused at its first byte, because no JSON value begins with
  // 'S'.
  EXPECT_EQ(ParseBundleInfo("Signature verification failed", info),
            "rauc info: json: not a value at byte 0");
}

TEST(Json, ReadsStringsWithTheirEscapes) {
  TJsonValue value;
  ASSERT_EQ(
      ParseJson(R"(  {"a" : "x\"\\\/\n\u00e9\ud83d\ude00" , "b":[1,-2.5e+3,true,false,null]} )",
                value),
      "");
  EXPECT_EQ(value.StringOf("a"), "x\"\\/\n\xc3\xa9\xf0\x9f\x98\x80");
  const TJsonValue* list = value.Find("b");
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->Items.size(), 5u);
  // A number is kept as the text it was written in, not converted to -2500.
  EXPECT_EQ(list->Items[1].Text, "-2.5e+3");
  EXPECT_TRUE(list->Items[2].Bool);
  EXPECT_EQ(list->Items[4].Kind, TJsonValue::jkNull);
}

TEST(Json, RefusesWhatIsNotJson) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{} x", "json: text after the value at byte 3"},
      {"{\"a\" 1}", "json: no ':' after a member name at byte 5"},
      {"{\"a\":1,}", "json: not a member name at byte 7"},
      {"[1 2]", "json: no ',' or ']' after an item at byte 3"},
      {"\"a", "json: a string without its closing quote at byte 2"},
      {"\"a\nb\"", "json: a control character in a string at byte 2"},
      {"\"\\x\"", "json: an unknown escape at byte 2"},
      {"\"\\ud800\"", "json: a high surrogate without its pair at byte 7"},
      {"\"\\udc00\"", "json: a lone low surrogate at byte 7"},
      {"\"\\u12\"", "json: a short \\u escape at byte 3"},
      {"\"\\u12x4\"", "json: not a hexadecimal digit in a \\u escape at byte 6"},
      {"01", "json: text after the value at byte 1"},
      {"1.", "json: no digit after a decimal point at byte 2"},
      {"-", "json: not a value at byte 0"},
      {"tru", "json: not a value at byte 0"},
      {std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']'), ""},
      {std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']'),
       "json: nested too deep at byte 32"},
  };
  for (const auto& [text, error] : cases) {
    TJsonValue value;
    EXPECT_EQ(ParseJson(text, value), error) << text;
  }
}

}  // namespace
