// What the update client makes of any bytes as its update account, the server's answer, its own
// state file and RAUC's JSON: an error that names a line and never the account's value, or a
// value that holds only what the format allows and reads back the same.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "rauc_output.h"
#include "reginfo.h"
#include "server_answer.h"
#include "update_state.h"

namespace {

// Holds when each byte is 0x20 to 0x7e, so a line feed, a tab or a byte of 0x80 and above fails;
// empty text passes. The cast matters where char is signed: there 0x80 would otherwise compare as
// -128.
bool IsPrintable(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) return false;
  }
  return true;
}

// Holds the parser to one of two outcomes: an error with a known place and reason and an empty
// account, or two values from which the whole input can be rebuilt.
void CheckAccount(std::string_view text) {
  TUpdateAccount account;
  const std::string error = ParseUpdateAccount(text, account);
  if (!error.empty()) {
    Check(error.rfind("reginfo:", 0) == 0, "account errors name their line");
    Check(account.User.empty() && account.Password.empty(), "a refused file gives no account");
    // The message is one of the fixed reasons: no byte of the file's values reaches it.
    static const std::set<std::string> kReasons = {
        "UPDATE_USER= is missing",
        "UPDATE_PASS= is missing",
        "a third line; the file holds exactly two",
        "the line has no line feed at its end",
        "not an UPDATE_USER= line",
        "not an UPDATE_PASS= line",
        "a carriage return in the line",
        "the user name holds a byte that is not printable ASCII",
        "the password holds a byte that is not printable ASCII",
        "the user name is empty",
        "the password is empty",
        "the user name holds a colon, which HTTP basic authentication cannot carry",
    };
    // The first ": " ends the location, as the colon after "reginfo" is followed by a digit. In
    // "reginfo:2: the password is empty" it is found at 9, so the reason starts at 11. The npos
    // test comes first and keeps substr from running on a failed search.
    const size_t reason = error.find(": ");
    Check(reason != std::string::npos && kReasons.count(error.substr(reason + 2)) == 1,
          "a fixed reason");
    Check(error.substr(0, reason) == "reginfo:1" || error.substr(0, reason) == "reginfo:2" ||
              error.substr(0, reason) == "reginfo:3",
          "one of the three lines");
    return;
  }
  Check(!account.User.empty() && !account.Password.empty(), "both values are there");
  Check(IsPrintable(account.User) && IsPrintable(account.Password), "values are printable");
  Check(account.User.find(':') == std::string::npos, "no colon in the user name");
  // Rebuilding the input catches what the value checks cannot: an accepted extra line, stray bytes
  // or a missing last line feed would make the two texts differ.
  Check(std::string(text) ==
            "UPDATE_USER=" + account.User + "\nUPDATE_PASS=" + account.Password + "\n",
        "an account is the file's two lines exactly");
}

void CheckAnswer(std::string_view text) {
  TOffer offer;
  const std::string error = ParseServerAnswer(text, offer);
  if (!error.empty()) {
    Check(error.rfind("answer:", 0) == 0, "answer errors are located");
    return;
  }
  Check(IsModelName(offer.Model), "a model name");
  Check(IsServerPath(offer.BundlePath), "a path on the server");
  Check(offer.BundlePath.find("/../") == std::string::npos &&
            offer.BundlePath.find("//") == std::string::npos,
        "no parent or empty segment");
  // Zero is refused and the upper bound is inclusive: 9007199254740992 passes, one more does not.
  Check(offer.Size > 0 && offer.Size <= (uint64_t{1} << 53), "a size in range");
  Check(offer.Sha256.size() == 64, "a whole digest");
  // std::to_string writes no leading zeros or sign, so an accepted "SIZE=007" would come back as
  // "SIZE=7" and fail here.
  Check(std::string(text) == "MODEL=" + offer.Model + "\nVERSION=" + FormatVersion(offer.Version) +
                                 "\nBUNDLE=" + offer.BundlePath + "\nSIZE=" +
                                 std::to_string(offer.Size) + "\nSHA256=" + offer.Sha256 + "\n",
        "an answer is its five lines exactly");
}

// Accepted input need not equal its written form, so the first write sets the text that a second
// parse and write must repeat.
void CheckState(std::string_view text) {
  TUpdateState state;
  if (!ParseUpdateState(text, state).empty()) return;
  std::string written;
  for (const std::string& line : FormatUpdateState(state)) {
    // Tested before the line feed is added, which itself would not count as printable.
    Check(IsPrintable(line), "state lines are printable");
    written += line + "\n";
  }
  TUpdateState again;
  Check(ParseUpdateState(written, again).empty(), "a written state reads back");
  std::string rewritten;
  for (const std::string& line : FormatUpdateState(again)) rewritten += line + "\n";
  Check(rewritten == written, "a state reads back the same");
}

void CheckRauc(std::string_view text) {
  TRaucStatus status;
  if (ParseRaucStatus(text, status).empty()) {
    // A null Other() is a valid outcome and ends the slot checks.
    if (const TRaucSlot* other = status.Other()) {
      Check(other != status.Booted(), "the other slot is not the running one");
      Check(status.RootSlots.size() == 2, "two root slots");
    }
  }
  TBundleInfo info;
  // The result is not looked at: the call only has to return on any bytes.
  ParseBundleInfo(text, info);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A view of the fuzzer's own buffer, with no terminating zero; the four checks read the same
  // bytes and none depends on another's result.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckAccount(text);
  CheckAnswer(text);
  CheckState(text);
  CheckRauc(text);
  return 0;
}
