#include "commands.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>

#include "build_settings.h"
#include "bundle_cache.h"
#include "decision.h"
#include "paths.h"
#include "program_run.h"
#include "rauc_output.h"
#include "reginfo.h"
#include "server_answer.h"
#include "update_error.h"
#include "update_server.h"
#include "update_state.h"
#include "util/atomic_file.h"
#include "util/file_io.h"
#include "version.h"

namespace {

// The longest update-account file, image version file and boot id that are read.
constexpr size_t kMaxSmallFile = 4096;

void Say(const std::string& line) { std::printf("%s\n", line.c_str()); }
void Complain(const std::string& line) {
  std::fprintf(stderr, "quarra-update: %s\n", line.c_str());
}

std::string QueryPath() { return "/v1/firmware/" + std::string(kApplianceModel) + "/latest"; }

// The file's text, nullopt when it is missing; TUpdateError for any other failure or a file
// over the limit.
std::optional<std::string> ReadSmallFile(const std::string& path, size_t limit) {
  TFileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!file.IsOpen()) {
    if (errno == ENOENT) return std::nullopt;
    throw TUpdateError("cannot read " + path + ": " + std::strerror(errno));
  }
  std::string text(limit + 1, '\0');
  const ssize_t got = ReadUpTo(file.Get(), text.data(), text.size());
  if (got < 0) throw TUpdateError("cannot read " + path + ": " + std::strerror(errno));
  if (static_cast<size_t>(got) > limit) {
    explicit_bzero(text.data(), text.size());
    throw TUpdateError(path + " is larger than " + std::to_string(limit) + " bytes");
  }
  text.resize(static_cast<size_t>(got));
  return text;
}

std::string FirstLine(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// The running image's version; TUpdateError when its file says none.
TVersion RunningVersion() {
  const std::string path = UpdaterPath(kImageVersionPath);
  std::optional<std::string> text = ReadSmallFile(path, kMaxSmallFile);
  if (!text) throw TUpdateError("the running version is unknown: " + path + " is missing");
  std::optional<TVersion> version = ParseImageVersion(FirstLine(*text));
  if (!version) {
    throw TUpdateError("the running version is unknown: the first line of " + path +
                       " is no build number or 2.00.N");
  }
  return *version;
}

std::string BootId() {
  try {
    std::optional<std::string> text = ReadSmallFile(UpdaterPath(kBootIdPath), kMaxSmallFile);
    return text ? FirstLine(*text) : std::string();
  } catch (const TUpdateError&) {
    return {};
  }
}

std::string RaucProgram() { return UpdaterPath(kRaucProgram); }

// RAUC's view of the slots, or the reason it gave none.
std::optional<TRaucStatus> AskRaucStatus(std::string& why) {
  const TProgramRun run =
      RunProgram(RaucProgram(), {"rauc", "status", "--detailed", "--output-format=json"});
  if (run.ExitStatus != 0) {
    why = run.ExitStatus < 0 ? run.Failure : "rauc status: " + LastLineOf(run.Err);
    return std::nullopt;
  }
  TRaucStatus status;
  why = ParseRaucStatus(run.Out, status);
  if (!why.empty()) return std::nullopt;
  return status;
}

TUpdateState LoadState() {
  TUpdateState state;
  const std::string path = UpdaterPath(kStatePath);
  try {
    std::optional<std::string> text = ReadSmallFile(path, kMaxSmallFile);
    if (text) {
      if (std::string error = ParseUpdateState(*text, state); !error.empty()) {
        Complain(path + ": " + error + "; the state starts afresh");
      }
    }
  } catch (const TUpdateError& error) {
    Complain(std::string(error.what()) + "; the state starts afresh");
  }
  return state;
}

void SaveState(const TUpdateState& state) {
  try {
    ReplaceFileAtomically(UpdaterPath(kStatePath), FormatUpdateState(state));
  } catch (const std::exception& error) {
    Complain(std::string("the state was not recorded: ") + error.what());
  }
}

// What the boot after an installation shows, said once, before anything else.
void Reconcile(TUpdateState& state) {
  if (!state.Pending) return;
  TBootFacts facts;
  facts.BootId = BootId();
  try {
    facts.Running = RunningVersion();
  } catch (const TUpdateError&) {
  }
  std::string why;
  if (std::optional<TRaucStatus> status = AskRaucStatus(why)) {
    if (const TRaucSlot* booted = status->Booted()) facts.BootedGood = booted->BootGood;
  }
  const std::string report = ReconcileAfterBoot(state, facts);
  if (report.empty()) return;
  Say(report);
  SaveState(state);
}

// One check or installation at a time: the timer's and the operator's.
class TRunLock {
 public:
  TRunLock() {
    const std::string path = UpdaterPath(kLockPath);
    File_.Reset(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!File_.IsOpen()) throw TUpdateError("cannot open " + path + ": " + std::strerror(errno));
    if (flock(File_.Get(), LOCK_EX | LOCK_NB) != 0) {
      throw TUpdateError("another quarra-update is running; try again when it is done");
    }
  }

 private:
  TFileDescriptor File_;
};

// The account, or none when the file is missing: updates from the maker are off, said once by
// the timer and at every run by hand.
std::optional<TUpdateAccount> ReadAccount(TUpdateState& state, bool scheduled) {
  const std::string path = UpdaterPath(kAccountPath);
  std::optional<std::string> text = ReadSmallFile(path, kMaxSmallFile);
  if (!text) {
    const std::string message = "no update account in " + path + ": updates from the maker are off";
    if (!scheduled || state.Result != rsOff) Say(message);
    if (state.Result != rsOff || state.Message != message) {
      state.Result = rsOff;
      state.Message = message;
      state.Available.reset();
      SaveState(state);
    }
    return std::nullopt;
  }
  TUpdateAccount account;
  std::string error = ParseUpdateAccount(*text, account);
  explicit_bzero(text->data(), text->size());
  if (!error.empty()) {
    throw TUpdateError(error + " (in " + path +
                       ", which must hold two lines, UPDATE_USER= and UPDATE_PASS=)");
  }
  return account;
}

struct TChecked {
  TOffer Offer;
  TJudgement Judgement;
};

// Asks the server; the offer and its verdict, recorded in state.
TChecked AskServer(const TCommandOptions& options, const TUpdateAccount& account, TVersion running,
                   TUpdateState& state) {
  state.Checked = static_cast<int64_t>(std::time(nullptr));
  TUpdateServer server(options.Server, UpdaterPath(UpdateCaFile), account);
  const std::string answer = server.FetchText(QueryPath(), kMaxAnswerBytes);
  TChecked checked;
  if (std::string error = ParseServerAnswer(answer, checked.Offer); !error.empty()) {
    throw TUpdateError("the update server " + server.Host() +
                       " gave an answer this client cannot read: " + error);
  }
  checked.Judgement = JudgeOffer(checked.Offer, kApplianceModel, running);
  switch (checked.Judgement.Verdict) {
    case vdNewer:
      state.Result = rsAvailable;
      state.Available = checked.Offer.Version;
      break;
    case vdCurrent:
      state.Result = rsUpToDate;
      state.Available.reset();
      break;
    default:
      throw TUpdateError(checked.Judgement.Message);
  }
  state.Message = checked.Judgement.Message;
  return checked;
}

// Has RAUC check and install a bundle file into the other slot; recorded in state.
int InstallFile(const std::string& bundle, TVersion running, TUpdateState& state) {
  const TProgramRun info =
      RunProgram(RaucProgram(), {"rauc", "info", "--output-format=json", bundle});
  if (info.ExitStatus != 0) {
    throw TUpdateError("RAUC refused the bundle " + bundle +
                       " (not signed with the maker's key, or damaged): " +
                       (info.ExitStatus < 0 ? info.Failure : LastLineOf(info.Err)));
  }
  TBundleInfo manifest;
  if (std::string error = ParseBundleInfo(info.Out, manifest); !error.empty()) {
    throw TUpdateError("RAUC's account of the bundle cannot be read: " + error);
  }
  std::string why;
  std::optional<TRaucStatus> status = AskRaucStatus(why);
  if (!status) throw TUpdateError("RAUC cannot tell the slots: " + why);
  const TJudgement judgement = JudgeBundle(manifest, status->Compatible, running);
  if (judgement.Verdict == vdCurrent) {
    Say(judgement.Message);
    return 0;
  }
  if (judgement.Verdict != vdNewer) throw TUpdateError(judgement.Message);
  const TRaucSlot* other = status->Other();
  if (other == nullptr) throw TUpdateError("RAUC names no other root slot to install into");
  const TVersion version = *ParseVersion(manifest.Version);
  Say("installing " + FormatVersion(version) + " into slot " + other->BootName + "...");
  std::fflush(stdout);
  const TProgramRun install = RunProgram(RaucProgram(), {"rauc", "install", bundle});
  if (install.ExitStatus != 0) {
    const std::string detail = install.ExitStatus < 0            ? install.Failure
                               : LastLineOf(install.Err).empty() ? LastLineOf(install.Out)
                                                                 : LastLineOf(install.Err);
    throw TUpdateError("RAUC refused to install the bundle: " + detail +
                       "; the running slot is as it was");
  }
  state.Result = rsInstalled;
  state.Pending = version;
  state.PendingBoot = BootId();
  state.Other = FormatVersion(version);
  if (state.Failed == version) state.Failed.reset();
  state.Message = FormatVersion(version) + " is installed in slot " + other->BootName +
                  "; it starts at the next reboot";
  SaveState(state);
  Say(state.Message);
  return 0;
}

// Downloads the offer into the download folder, checked against its size and SHA-256; the
// bundle's path.
std::string Download(const TCommandOptions& options, const TUpdateAccount& account,
                     const TOffer& offer) {
  if (offer.Size > UpdateBundleCap) {
    throw TUpdateError("the bundle of " + FormatVersion(offer.Version) + " is " +
                       std::to_string(offer.Size) + " bytes, more than the " +
                       std::to_string(UpdateBundleCap) + " bytes this box downloads: refused");
  }
  const std::string folder = UpdaterPath(UpdateCacheDir);
  const std::string partial = PartialPathOf(folder, offer.Sha256);
  PrepareCache(folder, partial.substr(folder.size() + 1));
  const uint64_t kept = std::min(SizeOf(partial), offer.Size);
  CheckRoom(folder, offer.Size - kept);
  TUpdateServer server(options.Server, UpdaterPath(UpdateCaFile), account);
  server.FetchBundle(offer.BundlePath, partial, offer.Size);
  if (Sha256OfFile(partial) != offer.Sha256) {
    unlink(partial.c_str());
    throw TUpdateError(
        "the downloaded bundle's SHA-256 is not the one the update server "
        "announced: it was removed, the next try downloads it again");
  }
  const std::string bundle = folder + "/" + offer.Sha256 + ".raucb";
  if (rename(partial.c_str(), bundle.c_str()) != 0) {
    throw TUpdateError("cannot rename " + partial + ": " + std::strerror(errno));
  }
  return bundle;
}

// The failure's message said and recorded; exit status 1.
int Failed(TUpdateState& state, const std::string& message) {
  Complain(message);
  state.Result = rsFailed;
  state.Message = message;
  SaveState(state);
  return 1;
}

std::string TimeText(int64_t seconds) {
  const time_t when = static_cast<time_t>(seconds);
  tm utc{};
  if (gmtime_r(&when, &utc) == nullptr) return "?";
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &utc);
  return text;
}

}  // namespace

int RunCheck(const TCommandOptions& options) {
  TUpdateState state = LoadState();
  try {
    TRunLock lock;
    Reconcile(state);
    std::optional<TUpdateAccount> account = ReadAccount(state, options.Scheduled);
    if (!account) return 0;
    const TChecked checked = AskServer(options, *account, RunningVersion(), state);
    SaveState(state);
    Say(checked.Judgement.Message);
    return 0;
  } catch (const TUpdateError& error) {
    return Failed(state, error.what());
  }
}

int RunInstall(const TCommandOptions& options, const std::string& bundle) {
  TUpdateState state = LoadState();
  try {
    TRunLock lock;
    Reconcile(state);
    if (!bundle.empty()) {
      if (access(bundle.c_str(), R_OK) != 0) {
        throw TUpdateError("cannot read the bundle " + bundle + ": " + std::strerror(errno));
      }
      return InstallFile(bundle, RunningVersion(), state);
    }
    std::optional<TUpdateAccount> account = ReadAccount(state, options.Scheduled);
    if (!account) return 0;
    const TVersion running = RunningVersion();
    const TChecked checked = AskServer(options, *account, running, state);
    SaveState(state);
    Say(checked.Judgement.Message);
    if (checked.Judgement.Verdict != vdNewer) return 0;
    const TVersion offered = checked.Offer.Version;
    if (state.Pending == offered) {
      Say(FormatVersion(offered) + " is installed already; it starts at the next reboot");
      return 0;
    }
    if (options.Scheduled && state.Failed == offered) {
      Say(FormatVersion(offered) +
          " did not come up before: the timer does not install it "
          "again (quarra-update install does)");
      return 0;
    }
    const std::string file = Download(options, *account, checked.Offer);
    // Whatever RAUC makes of it, the download has done its work: its room goes back.
    struct TRemove {
      const std::string& Path;
      ~TRemove() { unlink(Path.c_str()); }
    } remove{file};
    return InstallFile(file, running, state);
  } catch (const TUpdateError& error) {
    return Failed(state, error.what());
  }
}

int RunStatus(const TCommandOptions&) {
  TUpdateState state = LoadState();
  Reconcile(state);
  std::string running;
  try {
    running = FormatVersion(RunningVersion());
  } catch (const TUpdateError& error) {
    running = std::string("unknown (") + error.what() + ")";
  }
  std::string why;
  std::optional<TRaucStatus> status = AskRaucStatus(why);
  const TRaucSlot* booted = status ? status->Booted() : nullptr;
  const TRaucSlot* other = status ? status->Other() : nullptr;
  Say("running: " + running + (booted ? " (slot " + booted->BootName + ")" : std::string()));
  if (!status) {
    Say("other slot: unknown (" + why + ")");
  } else if (other == nullptr) {
    Say("other slot: none (RAUC names no other root slot)");
  } else {
    const std::string version = other->Version.value_or("");
    Say("other slot: " + (version.empty() ? std::string("no version installed by RAUC") : version) +
        " (slot " + other->BootName + ")");
    if (state.Other != version) {
      state.Other = version;
      SaveState(state);
    }
  }
  const std::string account = UpdaterPath(kAccountPath);
  std::string accountLine = "updates from the maker: off (no update account in " + account + ")";
  try {
    if (std::optional<std::string> text = ReadSmallFile(account, kMaxSmallFile)) {
      TUpdateAccount parsed;
      const std::string error = ParseUpdateAccount(*text, parsed);
      explicit_bzero(text->data(), text->size());
      accountLine = error.empty()
                        ? "updates from the maker: on, account \"" + parsed.User + "\""
                        : "updates from the maker: off (" + error + " in " + account + ")";
    }
  } catch (const TUpdateError& error) {
    accountLine = std::string("updates from the maker: off (") + error.what() + ")";
  }
  Say(accountLine);
  Say("last check: " + (state.Checked > 0 ? TimeText(state.Checked) : std::string("never")));
  if (state.Result != rsNone) {
    Say("last result: " + std::string(ResultWord(state.Result)) + ": " + state.Message);
  }
  if (state.Pending)
    Say("installed: " + FormatVersion(*state.Pending) + " starts at the next reboot");
  if (state.Failed)
    Say("failed: " + FormatVersion(*state.Failed) + " did not come up after its update");
  return 0;
}
