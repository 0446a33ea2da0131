/*
 * Turns RAUC's JSON for the status and for a bundle into plain structures, and picks the booted
 * and the other root slot from the former. Both parsers return an empty string on success, else a
 * message, and write their result only at the end, so a failure leaves the caller's structure as
 * it was.
 */
#include "rauc_output.h"

#include "json_value.h"

// The pointer leads into RootSlots, so it holds only as long as that list is unchanged.
const TRaucSlot* TRaucStatus::Booted() const {
  for (const TRaucSlot& slot : RootSlots) {
    if (slot.State == "booted") return &slot;
  }
  return nullptr;
}

const TRaucSlot* TRaucStatus::Other() const {
  // The other slot is clear only with exactly two root slots and one of them booted; in any other
  // layout the answer is nullptr.
  if (Booted() == nullptr || RootSlots.size() != 2) return nullptr;
  for (const TRaucSlot& slot : RootSlots) {
    if (slot.State != "booted") return &slot;
  }
  return nullptr;
}

std::string ParseRaucStatus(std::string_view json, TRaucStatus& status) {
  TJsonValue root;
  if (std::string error = ParseJson(json, root); !error.empty()) return "rauc status: " + error;
  std::optional<std::string> compatible = root.StringOf("compatible");
  if (!compatible) return "rauc status: no \"compatible\" string";
  const TJsonValue* slots = root.Find("slots");
  if (slots == nullptr || slots->Kind != TJsonValue::jkArray) {
    return "rauc status: no \"slots\" list";
  }
  TRaucStatus parsed;
  parsed.Compatible = *compatible;
  // Each item of the list is an object of one member: the slot's name and its fields.
  for (const TJsonValue& item : slots->Items) {
    if (item.Kind != TJsonValue::jkObject || item.Members.size() != 1 ||
        item.Members[0].Value.Kind != TJsonValue::jkObject) {
      return "rauc status: a slot that is not one named object";
    }
    const auto& [name, fields] = item.Members[0];
    // A slot without a class string is skipped as well, since an empty optional differs from the
    // constant.
    if (fields.StringOf("class") != kRootSlotClass) continue;
    // A slot with a parent is part of another slot (its boot partition, say), not a root.
    if (const TJsonValue* parent = fields.Find("parent");
        parent != nullptr && parent->Kind != TJsonValue::jkNull) {
      continue;
    }
    TRaucSlot slot;
    slot.Name = name;
    // Missing names and states become empty strings, and an empty state never counts as booted.
    slot.BootName = fields.StringOf("bootname").value_or("");
    slot.State = fields.StringOf("state").value_or("");
    // Without a boot_status string the field keeps its default; a string other than "good" gives
    // false.
    if (std::optional<std::string> good = fields.StringOf("boot_status")) {
      slot.BootGood = *good == "good";
    }
    // These lookups give nullptr on anything that is no object, so a slot with no recorded bundle
    // just has no version.
    if (const TJsonValue* slotStatus = fields.Find("slot_status")) {
      if (const TJsonValue* bundle = slotStatus->Find("bundle")) {
        slot.Version = bundle->StringOf("version");
      }
    }
    parsed.RootSlots.push_back(std::move(slot));
  }
  status = std::move(parsed);
  return {};
}

std::string ParseBundleInfo(std::string_view json, TBundleInfo& info) {
  TJsonValue root;
  if (std::string error = ParseJson(json, root); !error.empty()) return "rauc info: " + error;
  std::optional<std::string> compatible = root.StringOf("compatible");
  if (!compatible) return "rauc info: no \"compatible\" string";
  std::optional<std::string> version = root.StringOf("version");
  // The version only has to be a string here; its form is judged later, by JudgeBundle.
  if (!version) return "rauc info: no \"version\" string";
  info = TBundleInfo{*compatible, *version};
  return {};
}
