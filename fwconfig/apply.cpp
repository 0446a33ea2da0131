#include "apply.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <set>
#include <stdexcept>

namespace {

// What the reader records of its own runs, beside the policy it loads: both die with /run, as
// what they describe does.
//   the policy as it was loaded, then the kernel's listing of it right after the load: a reload
//   judges the policy unchanged only when both still match.
constexpr std::string_view AppliedPolicyPath = "/run/fwconfig/applied.nft";
//   the components whose files were switched and which have not yet taken them (one name a
//   line): a reader that ends halfway leaves them for the next one to reload.
constexpr std::string_view PendingPath = "/run/fwconfig/pending";
constexpr std::string_view ListingSeparator = "\n# The kernel's listing of it:\n";

// Sole owner of a descriptor, with -1 for none. It cannot be copied, because two owners would
// close the same number twice, and the second close could hit a descriptor opened in between.
class TFd {
 public:
  explicit TFd(int fd = -1) : Fd_(fd) {}
  ~TFd() {
    if (Fd_ >= 0) ::close(Fd_);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return Fd_; }
  // Hands the descriptor over without closing it. Used as close(fd.Release()) it closes early and
  // leaves nothing for the destructor.
  int Release() {
    const int fd = Fd_;
    Fd_ = -1;
    return fd;
  }

 private:
  int Fd_;
};

// A step that failed and has said why in the journal already.
class TStepFailed : public std::runtime_error {
 public:
  TStepFailed() : std::runtime_error("") {}
};

std::string Reason(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

// /a/b gives /a; /a and a name without a slash both give /, which is where the recursion in
// MakeFolders ends.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

// Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole name comes back.
std::string BaseNameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The hidden names beside a file: its next version while it is written, its last one while the
// switch may still be undone.
std::string NewName(const std::string& path) {
  return FolderOf(path) + "/." + BaseNameOf(path) + ".fwconfig-new";
}
std::string OldName(const std::string& path) {
  return FolderOf(path) + "/." + BaseNameOf(path) + ".fwconfig-old";
}

// The mode is for the last folder only: missing parents are made with the default 0755, and a
// folder that already exists keeps the mode it has.
void MakeFolders(const std::string& folder, mode_t mode = 0755) {
  if (folder.empty() || folder == "/") return;
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) throw std::runtime_error(folder + ": not a folder");
    return;
  }
  MakeFolders(FolderOf(folder));
  // EEXIST is no failure: another process may have made the folder since the stat above.
  if (::mkdir(folder.c_str(), mode) != 0 && errno != EEXIST) {
    throw std::runtime_error(Reason("mkdir " + folder, errno));
  }
}

// A write may take only part of the text, so the rest is offered again. On false, part of the text
// may already be written.
bool WriteAllTo(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The file's content to the disk; what a tool wrote is synced the same way.
void SyncFile(const std::string& path) {
  TFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.Get() < 0 || ::fsync(fd.Get()) != 0) {
    throw std::runtime_error(Reason("cannot sync " + path, errno));
  }
}

// A rename is on the disk only once its folder is.
void SyncFolder(const std::string& folder) {
  TFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.Get() < 0 || ::fsync(fd.Get()) != 0) {
    throw std::runtime_error(Reason("cannot sync " + folder, errno));
  }
}

// Writes a whole file of that content and mode at path, which must not stand; durable: synced.
void WriteNewFile(const std::string& path, std::string_view content, mode_t mode, bool durable) {
  TFd fd(::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, mode));
  if (fd.Get() < 0) throw std::runtime_error(Reason("cannot create " + path, errno));
  if (::fchmod(fd.Get(), mode) != 0 || !WriteAllTo(fd.Get(), content) ||
      (durable && ::fsync(fd.Get()) != 0) || ::close(fd.Release()) != 0) {
    const int error = errno;
    ::unlink(path.c_str());
    throw std::runtime_error(Reason("cannot write " + path, error));
  }
}

// What a run that ended halfway left beside a file; its names match no component's pattern, so
// nothing but the reader ever reads them.
void ForgetLeftovers(const std::string& path) {
  ::unlink(NewName(path).c_str());
  ::unlink(OldName(path).c_str());
}

// True when path is a regular file of exactly that content and mode.
bool FileStands(const std::string& path, std::string_view content, mode_t mode) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 07777) != mode) {
    return false;
  }
  const std::optional<std::string> old = ReadWholeFile(path);
  return old && *old == content;
}

struct TRun {
  int Status = -1;
  std::string Output;
};

// Runs a program (no shell: every argument stays one word), with input on its standard input;
// its standard error goes to ours, the journal. The password hashes go this way, never on a
// command line.
TRun Run(const std::vector<std::string>& argv, std::string_view input = {}, bool capture = false,
         bool privateFiles = false) {
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  // Close-on-exec keeps the pipe's write end out of the started program, which would otherwise
  // never see the end of its own input. The copies that dup2 makes do not carry the flag and stay
  // open.
  if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error(Reason("pipe", errno));
  TFd inRead(in[0]), inWrite(in[1]);
  if (capture && ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error(Reason("pipe", errno));
  TFd outRead(out[0]), outWrite(out[1]);

  // The pointers refer to the strings in argv, which outlive the call; execv needs the closing
  // null pointer.
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error(Reason("fork", errno));
  if (pid == 0) {
    ::dup2(inRead.Get(), STDIN_FILENO);
    ::dup2(capture ? outWrite.Get() : STDERR_FILENO, STDOUT_FILENO);
    // Set in the child only, so our own mask stays as it is and files the program creates are
    // closed to group and others from the start.
    if (privateFiles) ::umask(077);
    ::execv(args[0], args.data());
    // Reached only when execv failed; the parent then sees status 127.
    const std::string message =
        "fwconfig: cannot run " + argv[0] + ": " + std::strerror(errno) + "\n";
    [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, message.data(), message.size());
    ::_exit(127);
  }
  ::close(inRead.Release());
  ::close(outWrite.Release());
  WriteAllTo(inWrite.Get(), input);
  ::close(inWrite.Release());
  TRun result;
  if (capture) {
    char buffer[4096];
    ssize_t n = 0;
    // The read ends once no one holds the write end any more, which is why the parent closed its
    // own copy above.
    while ((n = ::read(outRead.Get(), buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
      if (n > 0) result.Output.append(buffer, static_cast<size_t>(n));
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error(Reason("waitpid", errno));
  }
  // A program ended by a signal gives 128 plus its number: signal 9 gives 137.
  result.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// The hash of name in the shadow file, or nullopt when the account has no line there.
std::optional<std::string> ShadowHash(const std::string& shadow, std::string_view name) {
  size_t pos = 0;
  while (pos < shadow.size()) {
    size_t end = shadow.find('\n', pos);
    if (end == std::string::npos) end = shadow.size();
    const std::string_view line(shadow.data() + pos, end - pos);
    // The line must be longer than the name so that a character follows to test. The colon keeps
    // admin from matching a line that begins with administrator.
    if (line.size() > name.size() && line.substr(0, name.size()) == name &&
        line[name.size()] == ':') {
      const std::string_view rest = line.substr(name.size() + 1);
      // Cut at the next colon: admin:H:19000 gives H. Without another colon the whole rest is the
      // hash.
      return std::string(rest.substr(0, rest.find(':')));
    }
    pos = end + 1;
  }
  return std::nullopt;
}

bool HasPasswdLine(const std::string& passwd, std::string_view name) {
  // Bound to the start of a line and closed by the colon, so admin finds neither sysadmin nor
  // admin2.
  const std::string prefix = std::string(name) + ":";
  return passwd.starts_with(prefix) || passwd.find("\n" + prefix) != std::string::npos;
}

// The first two words of an OpenSSH public key line: its type and its key, without the comment.
std::string PublicKeyWords(std::string_view line) {
  std::string words;
  size_t pos = 0;
  for (int word = 0; word < 2; ++word) {
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    const size_t end = line.find_first_of(" \t\n", pos);
    if (pos >= line.size() || end == pos) return "";
    words += (word ? " " : "") + std::string(line.substr(pos, end - pos));
    pos = end;
  }
  return words;
}

const char* ComponentName(TComponent component) {
  switch (component) {
    case coNetwork:
      return "network";
    case coTimesync:
      return "timesync";
    case coSsh:
      return "ssh";
    case coPppoe:
      return "pppoe";
    case coNone:
    case coFilter:
      break;
  }
  return "";
}

// One file of the switch: staged beside its place (or to be removed), then switched in with its
// last version kept until the whole run has succeeded.
struct TStagedFile {
  std::string Path;       ///< rooted
  std::string Temporary;  ///< rooted; empty: the file goes
  TComponent Component = coNone;
  bool Durable = true;
  bool Existed = false;
  bool Switched = false;
};

class TApplier {
 public:
  TApplier(const TPlan& plan, const TSystemRoot& root, bool boot, std::ostream& log)
      : Plan_(plan), Root_(root), Boot_(boot), Log_(log) {}

  int Apply();

 private:
  // Console lines are only queued here; ToConsole writes them in one go at the end.
  void Say(const std::string& line, bool console = false) {
    Log_ << line << '\n';
    Log_.flush();
    if (console) Console_.push_back(line);
  }

  bool Command(const std::vector<std::string>& argv, std::string_view input = {}) {
    std::vector<std::string> rooted = argv;
    rooted[0] = Root_.Path(argv[0]);
    const TRun run = Run(rooted, input);
    if (run.Status != 0) {
      Say("fwconfig: " + argv[0] + " " + (argv.size() > 1 ? argv[1] : "") + " failed with status " +
              std::to_string(run.Status),
          Boot_);
      Failed_ = true;
    }
    return run.Status == 0;
  }

  // A command that the whole run stands on: its failure ends the run (best effort: only marks it).
  void Require(const std::vector<std::string>& argv, std::string_view input = {}) {
    if (!Command(argv, input) && !BestEffort_) throw TStepFailed();
  }

  // In a closed run every step goes on its own, so that one that fails keeps none of the others
  // from closing the box; otherwise the first failure ends the run, to be undone.
  void Step(const std::function<void()>& step) {
    if (!BestEffort_) {
      step();
      return;
    }
    try {
      step();
    } catch (const TStepFailed&) {
      Failed_ = true;
    } catch (const std::exception& error) {
      Say(std::string("fwconfig: ") + error.what(), true);
      Failed_ = true;
    }
  }

  // Asks without a job: never waits for a start.
  bool NetworkdRunning() {
    // Run and not Command, because a non-zero status is an answer here and must not set Failed_.
    const TRun run =
        Run({Root_.Path("/usr/bin/systemctl"), "is-active", "--quiet", "systemd-networkd.service"});
    return run.Status == 0;
  }

  bool Systemctl(const std::string& verb, const std::string& unit) {
    // Never wait: at boot the units are queued behind the reader, and a wait would be a deadlock.
    return Command({"/usr/bin/systemctl", "--no-block", verb, unit});
  }

  std::optional<std::string> KernelRuleset() {
    const TRun run = Run({Root_.Path("/usr/sbin/nft"), "-s", "list", "ruleset"}, {}, true);
    if (run.Status != 0) return std::nullopt;
    return run.Output;
  }

  bool Transaction();
  void ApplyClosed();
  void FailClosed();

  void StageFile(const std::string& path, std::string_view content, mode_t mode,
                 TComponent component, bool durable);
  void StageLink(const std::string& path, const std::string& target);
  void StageRemoval(const std::string& rooted, TComponent component);
  void StageMade(const std::string& path, const std::string& made, TComponent component);
  void StageFiles();
  void SshKeys();
  void Certificate();

  bool PolicyStands();
  void LoadPolicy();
  void Switch(TStagedFile& file);
  void SwitchAll();
  void Live();
  void Services();
  void Rollback();
  void Finish();
  void ReadPending();
  void WritePending(const std::set<TComponent>& pending);
  void ToConsole();

  const TPlan& Plan_;
  const TSystemRoot& Root_;
  const bool Boot_;
  std::ostream& Log_;
  bool BestEffort_ = false;
  std::vector<TStagedFile> Staged_;
  std::set<TComponent> Changed_;     // files switched, or left untaken by an earlier run
  std::set<TComponent> OldPending_;  // as the record stood when the run began
  std::set<TComponent> Pending_;     // as it stands: switched and not yet taken
  std::optional<TStagedFile> Ruleset_;
  bool PolicyLoaded_ = false;
  bool PolicyRefused_ = false;
  std::string AppliedPolicy_;
  std::optional<std::string> OldHostName_;
  std::string OldHashes_;  // chpasswd's input that puts the old hashes back
  std::vector<std::string> Made_;
  std::vector<std::string> Console_;
  // Never cleared once set; it makes Apply return 1.
  bool Failed_ = false;
};

void TApplier::StageFile(const std::string& path, std::string_view content, mode_t mode,
                         TComponent component, bool durable) {
  const std::string rooted = Root_.Path(path);
  ForgetLeftovers(rooted);
  if (FileStands(rooted, content, mode)) return;
  MakeFolders(FolderOf(rooted));
  WriteNewFile(NewName(rooted), content, mode, durable);
  Staged_.push_back({rooted, NewName(rooted), component, durable});
}

void TApplier::StageLink(const std::string& path, const std::string& target) {
  const std::string rooted = Root_.Path(path);
  ForgetLeftovers(rooted);
  char buffer[4096];
  const ssize_t n = ::readlink(rooted.c_str(), buffer, sizeof buffer);
  if (n >= 0 && std::string_view(buffer, static_cast<size_t>(n)) == target) return;
  MakeFolders(FolderOf(rooted));
  const std::string temporary = NewName(rooted);
  ::unlink(temporary.c_str());
  if (::symlink(target.c_str(), temporary.c_str()) != 0) {
    throw std::runtime_error(Reason("cannot link " + rooted, errno));
  }
  Staged_.push_back({rooted, temporary, coNone, true});
}

void TApplier::StageRemoval(const std::string& rooted, TComponent component) {
  ForgetLeftovers(rooted);
  struct stat st {};
  if (::lstat(rooted.c_str(), &st) != 0) return;
  Staged_.push_back({rooted, "", component, !rooted.starts_with(Root_.Path("/run/"))});
}

// A file that a tool made at made, synced and switched in with the rest.
void TApplier::StageMade(const std::string& path, const std::string& made, TComponent component) {
  SyncFile(made);
  Staged_.push_back({Root_.Path(path), made, component, true});
}

void TApplier::StageFiles() {
  std::set<std::string> networkFiles;
  for (const TPlannedFile& file : Plan_.Files) {
    if (file.Component == coFilter) continue;
    if (file.Component == coNetwork) networkFiles.insert(BaseNameOf(file.Path));
    // What is under /run is made anew at every boot and needs no sync.
    Step([&] {
      StageFile(file.Path, file.Content, file.Mode, file.Component,
                !file.Path.starts_with("/run/"));
    });
  }
  for (const std::string& path : Plan_.Removed) {
    TComponent component = coNone;
    if (path == SshDropInPath) component = coSsh;
    if (path == PppoePeerPath) component = coPppoe;
    if (path == TimesyncDropInPath) component = coTimesync;
    if (path == RulesetPath) component = coFilter;
    StageRemoval(Root_.Path(path), component);
  }
  // A card no longer in the configuration loses its file, and networkd its address.
  const std::string folder = Root_.Path(Plan_.NetworkFolder);
  if (DIR* dir = ::opendir(folder.c_str())) {
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view name = entry->d_name;
      if (name.starts_with("10-fwconfig-") && name.ends_with(".network") &&
          !networkFiles.contains(std::string(name))) {
        stale.emplace_back(name);
      }
    }
    ::closedir(dir);
    for (const std::string& name : stale) StageRemoval(folder + "/" + name, coNetwork);
  }
  if (!Plan_.LocalTimeTarget.empty()) {
    Step([&] { StageLink("/etc/localtime", Plan_.LocalTimeTarget); });
  }
}

void TApplier::SshKeys() {
  const std::string folder = Root_.Path(SshKeyFolder);
  MakeFolders(folder, 0700);
  // Elliptic-curve keys only: an RSA key of a safe size takes minutes of a small board's first
  // boot (its prime search, of random length), while ECDSA P-256 covers the clients that lack
  // Ed25519.
  for (const auto& [type, prefix] : {std::pair<std::string, std::string>{"ed25519", "ssh-ed25519"},
                                     {"ecdsa", "ecdsa-sha2-nistp256"}}) {
    const std::string key = std::string(SshKeyFolder) + "/ssh_host_" + type + "_key";
    const std::string pub = key + ".pub";
    // What the server would load: a key that does not parse, or is of another type, stops it.
    if (::access(Root_.Path(key).c_str(), F_OK) == 0) {
      // An empty passphrase given: a key that does not parse as a plain one must not prompt.
      const TRun derived =
          Run({Root_.Path("/usr/bin/ssh-keygen"), "-y", "-P", "", "-f", Root_.Path(key)}, {}, true);
      const std::string words = PublicKeyWords(derived.Output);
      if (derived.Status == 0 && words.starts_with(prefix + " ")) {
        if (PublicKeyWords(ReadWholeFile(Root_.Path(pub)).value_or("")) != words) {
          Say("fwconfig: " + pub + " is not its key's public half; written again");
          StageFile(pub, words + "\n", 0644, coSsh, true);
        }
        continue;
      }
      Say("fwconfig: the ssh host key " + key + " does not parse as an " + type +
          " key; making a new one");
    }
    const std::string made = NewName(Root_.Path(key));
    ::unlink(made.c_str());
    ::unlink((made + ".pub").c_str());
    std::vector<std::string> argv = {
        "/usr/bin/ssh-keygen", "-q", "-t", type, "-N", "", "-C", "", "-f", made};
    if (type == "ecdsa") argv.insert(argv.begin() + 4, {"-b", "256"});
    Require(argv);
    StageMade(key, made, coSsh);
    StageMade(pub, made + ".pub", coSsh);
    Made_.push_back("fwconfig: made the ssh host key " + key);
  }
}

// Made when there is none, when the two do not parse or are not a pair, or when the names it was
// made for changed (a new host name or a new fixed address); its fingerprint then goes once to
// the console and the journal.
void TApplier::Certificate() {
  const TCertificatePlan& plan = *Plan_.Certificate;
  std::string names = "CN=" + plan.CommonName + "\n";
  std::string alternative;
  for (const std::string& name : plan.Alternative) {
    alternative += (alternative.empty() ? "" : ",") + name;
  }
  names += "subjectAltName=" + alternative + "\n";

  const std::string folder = std::string(TlsFolder);
  const std::string certificate = folder + "/https.crt";
  const std::string key = folder + "/https.key";
  const std::string namesPath = folder + "/https.names";
  MakeFolders(Root_.Path(folder), 0700);
  const std::string openssl = Root_.Path("/usr/bin/openssl");
  const bool hasCertificate = ::access(Root_.Path(certificate).c_str(), F_OK) == 0;
  const bool hasKey = ::access(Root_.Path(key).c_str(), F_OK) == 0;
  if (hasCertificate != hasKey) {
    Say("fwconfig: the HTTPS key or certificate is missing; making new ones");
  } else if (hasKey) {
    const TRun ofKey = Run({openssl, "pkey", "-in", Root_.Path(key), "-pubout"}, {}, true);
    const TRun ofCertificate =
        Run({openssl, "x509", "-in", Root_.Path(certificate), "-noout", "-pubkey"}, {}, true);
    if (ofKey.Status == 0 && ofCertificate.Status == 0 && !ofKey.Output.empty() &&
        ofKey.Output == ofCertificate.Output) {
      if (ReadWholeFile(Root_.Path(namesPath)) == names) return;
    } else {
      Say("fwconfig: the HTTPS key or certificate does not parse, or they are not a pair; "
          "making new ones");
    }
  }

  const std::string newKey = NewName(Root_.Path(key));
  const std::string newCertificate = NewName(Root_.Path(certificate));
  ::unlink(newKey.c_str());
  ::unlink(newCertificate.c_str());
  const TRun made =
      Run({openssl, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
           "-nodes", "-days", "3650", "-subj", "/CN=" + plan.CommonName, "-addext",
           "subjectAltName=" + alternative, "-keyout", newKey, "-out", newCertificate},
          {}, true, true);
  if (made.Status != 0 || ::chmod(newKey.c_str(), 0600) != 0) {
    ::unlink(newKey.c_str());
    ::unlink(newCertificate.c_str());
    Say("fwconfig: the HTTPS certificate could not be made", true);
    throw TStepFailed();
  }
  StageMade(key, newKey, coNone);
  StageMade(certificate, newCertificate, coNone);
  StageFile(namesPath, names, 0600, coNone, true);

  const TRun print =
      Run({openssl, "x509", "-noout", "-fingerprint", "-sha256", "-in", newCertificate}, {}, true);
  const size_t equals = print.Output.find('=');
  if (print.Status != 0 || equals == std::string::npos) {
    Say("fwconfig: the HTTPS certificate's fingerprint could not be read", true);
    throw TStepFailed();
  }
  std::string fingerprint = print.Output.substr(equals + 1);
  while (!fingerprint.empty() && (fingerprint.back() == '\n' || fingerprint.back() == '\r')) {
    fingerprint.pop_back();
  }
  Made_.push_back("fwconfig: HTTPS certificate SHA-256 fingerprint " + fingerprint);
}

// The policy stands when the one loaded last is the one wanted, and the kernel still holds it
// as it listed it then: after a flush, a deleted table or a rule added by hand it is loaded
// again. At boot it always loads, over the baseline.
bool TApplier::PolicyStands() {
  if (Boot_ || Plan_.Ruleset.empty()) return false;
  const std::optional<std::string> applied = ReadWholeFile(Root_.Path(AppliedPolicyPath));
  const std::string wanted = Plan_.Ruleset + std::string(ListingSeparator);
  if (!applied || !applied->starts_with(wanted)) return false;
  const std::optional<std::string> listed = KernelRuleset();
  return listed && applied->substr(wanted.size()) == *listed;
}

// One nft transaction from the file it then stands in: refused, the kernel keeps what it ran,
// and so does the file.
void TApplier::LoadPolicy() {
  const std::string path(RulesetPath);
  if (PolicyStands()) {
    StageFile(path, Plan_.Ruleset, 0644, coFilter, false);
    return;
  }
  StageFile(path, Plan_.Ruleset, 0644, coFilter, false);
  if (!Staged_.empty() && Staged_.back().Component == coFilter) {
    Ruleset_ = Staged_.back();
    Staged_.pop_back();
    Switch(*Ruleset_);
  }
  if (!Command({"/usr/sbin/nft", "-f", Root_.Path(RulesetPath)})) {
    Say(Boot_ ? "fwconfig: the policy did not load; the closed baseline stays"
              : "fwconfig: the policy did not load",
        true);
    PolicyRefused_ = true;
    throw TStepFailed();
  }
  PolicyLoaded_ = true;
  const std::optional<std::string> listed = KernelRuleset();
  AppliedPolicy_ = Plan_.Ruleset + std::string(ListingSeparator) + listed.value_or("");
  if (!listed) AppliedPolicy_.clear();
}

void TApplier::Switch(TStagedFile& file) {
  const std::string old = OldName(file.Path);
  ::unlink(old.c_str());
  struct stat st {};
  file.Existed = ::lstat(file.Path.c_str(), &st) == 0;
  // The last version stays under its hidden name until the run succeeded. A hard link keeps the
  // place filled throughout; a disk without them gets a moment without the file.
  if (file.Existed && ::link(file.Path.c_str(), old.c_str()) != 0 &&
      ::rename(file.Path.c_str(), old.c_str()) != 0) {
    throw std::runtime_error(Reason("cannot keep " + file.Path, errno));
  }
  file.Switched = true;
  if (file.Temporary.empty()) {
    if (::unlink(file.Path.c_str()) != 0 && errno != ENOENT) {
      throw std::runtime_error(Reason("cannot remove " + file.Path, errno));
    }
  } else if (::rename(file.Temporary.c_str(), file.Path.c_str()) != 0) {
    throw std::runtime_error(Reason("cannot rename " + file.Temporary, errno));
  }
}

void TApplier::SwitchAll() {
  for (const TStagedFile& file : Staged_) {
    if (file.Component != coNone) Changed_.insert(file.Component);
  }
  Changed_.insert(OldPending_.begin(), OldPending_.end());
  Pending_ = Changed_;
  Pending_.erase(coFilter);
  Step([&] { WritePending(Pending_); });
  std::set<std::string> folders;
  for (TStagedFile& file : Staged_) {
    Step([&] {
      Switch(file);
      if (file.Durable) folders.insert(FolderOf(file.Path));
    });
  }
  for (const std::string& folder : folders) Step([&] { SyncFolder(folder); });
}

void TApplier::Live() {
  if (!Plan_.HostName.empty()) {
    std::optional<std::string> running = ReadWholeFile(Root_.Path("/proc/sys/kernel/hostname"));
    if (running && !running->empty() && running->back() == '\n') running->pop_back();
    if (running != Plan_.HostName) {
      Step([&] { Require({"/usr/bin/hostname", Plan_.HostName}); });
      if (running && !running->empty()) OldHostName_ = running;
    }
  }

  std::string input;
  const std::string passwd = ReadWholeFile(Root_.Path("/etc/passwd")).value_or("");
  const std::string shadow = ReadWholeFile(Root_.Path("/etc/shadow")).value_or("");
  std::string oldHashes;
  for (const auto& [name, hash] : {std::pair<std::string, std::string>{"admin", Plan_.AdminHash},
                                   {"debug", Plan_.DebugHash}}) {
    if (hash.empty()) continue;
    if (!HasPasswdLine(passwd, name)) {
      // A copy for the lambda: clang 14 cannot capture a structured binding.
      const std::string account = name;
      Step([&] {
        Require({"/usr/sbin/useradd", "--create-home", "--shell", "/bin/bash", "--comment",
                 account == "admin" ? "Firewall administrator" : "Console debugging", account});
      });
    }
    const std::optional<std::string> old = ShadowHash(shadow, name);
    if (old != hash) {
      input += name + ":" + hash + "\n";
      if (old && !old->empty()) oldHashes += name + ":" + *old + "\n";
    }
  }
  if (!input.empty()) {
    Step([&] { Require({"/usr/sbin/chpasswd", "-e"}, input); });
    OldHashes_ = oldHashes;
  }

  // networkd runs before the reader (its unit orders them so) and takes the cards' files by a
  // reload; a networkd that is not running reads them as they are when it starts.
  if (Changed_.contains(coNetwork)) {
    const bool told = (Boot_ && !NetworkdRunning()) || Command({"/usr/bin/networkctl", "reload"});
    if (!told && !BestEffort_) throw TStepFailed();
    if (told) Pending_.erase(coNetwork);
  }
}

// Last, as nothing here can be undone: a unit's job is only queued. One that cannot be queued
// stays recorded as pending, for the next run.
void TApplier::Services() {
  if (Changed_.contains(coTimesync) && Systemctl("restart", "systemd-timesyncd.service")) {
    Pending_.erase(coTimesync);
  }
  // A reload keeps the open sessions: only the listener reads its configuration again. Else a
  // start, which leaves a running server alone and brings back one that a bad file stopped.
  const bool ssh =
      Plan_.SshServer
          ? Systemctl(Changed_.contains(coSsh) ? "reload-or-restart" : "start", "ssh.service")
          : Systemctl("stop", "ssh.service");
  if (ssh) Pending_.erase(coSsh);
  const bool pppoe = Plan_.Pppoe ? Systemctl(Changed_.contains(coPppoe) ? "restart" : "start",
                                             "fwconfig-pppoe.service")
                                 : Systemctl("stop", "fwconfig-pppoe.service");
  if (pppoe) Pending_.erase(coPppoe);
}

void TApplier::ReadPending() {
  const std::optional<std::string> pending = ReadWholeFile(Root_.Path(PendingPath));
  for (TComponent component : {coNetwork, coTimesync, coSsh, coPppoe}) {
    if (pending && ("\n" + *pending).find("\n" + std::string(ComponentName(component)) + "\n") !=
                       std::string::npos) {
      OldPending_.insert(component);
    }
  }
}

void TApplier::WritePending(const std::set<TComponent>& pending) {
  const std::string path = Root_.Path(PendingPath);
  std::string text;
  for (TComponent component : pending) text += std::string(ComponentName(component)) + "\n";
  if (text.empty()) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      throw std::runtime_error(Reason("cannot remove " + path, errno));
    }
    return;
  }
  if (FileStands(path, text, 0644)) return;
  MakeFolders(FolderOf(path));
  ::unlink(NewName(path).c_str());
  WriteNewFile(NewName(path), text, 0644, false);
  if (::rename(NewName(path).c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(NewName(path).c_str());
    throw std::runtime_error(Reason("cannot rename " + NewName(path), error));
  }
}

// Puts back every file as it stood, then what the running components and the kernel took of the
// new ones; at boot the closed path follows, which needs none of it but the files.
void TApplier::Rollback() {
  const auto putBack = [&](TStagedFile& file) {
    if (file.Switched) {
      const bool back = file.Existed ? ::rename(OldName(file.Path).c_str(), file.Path.c_str()) == 0
                                     : ::unlink(file.Path.c_str()) == 0 || errno == ENOENT;
      if (!back) Say(Reason("fwconfig: cannot put back " + file.Path, errno), true);
    }
    if (!file.Temporary.empty()) ::unlink(file.Temporary.c_str());
  };
  for (auto file = Staged_.rbegin(); file != Staged_.rend(); ++file) putBack(*file);
  if (Ruleset_) putBack(*Ruleset_);
  try {
    WritePending(OldPending_);
  } catch (const std::exception& error) {
    Say(std::string("fwconfig: ") + error.what(), true);
  }
  if (Boot_) return;
  if (!OldHashes_.empty()) Command({"/usr/sbin/chpasswd", "-e"}, OldHashes_);
  if (OldHostName_) Command({"/usr/bin/hostname", *OldHostName_});
  // A policy that went in comes out again; without an earlier one, what ran was closed.
  if (PolicyLoaded_) {
    const std::string old =
        Ruleset_ && Ruleset_->Existed ? Root_.Path(RulesetPath) : Root_.Path(BaselinePath);
    if (!Command({"/usr/sbin/nft", "-f", old})) ::unlink(Root_.Path(AppliedPolicyPath).c_str());
  }
}

// The switch stands: the last versions go, the record says what runs, the services take theirs.
void TApplier::Finish() {
  for (const TStagedFile& file : Staged_) {
    if (file.Existed) ::unlink(OldName(file.Path).c_str());
  }
  if (Ruleset_ && Ruleset_->Existed) ::unlink(OldName(Ruleset_->Path).c_str());
  if (PolicyLoaded_) {
    const std::string path = Root_.Path(AppliedPolicyPath);
    ::unlink(path.c_str());
    try {
      // Without the kernel's listing, no record: the next reload loads the policy again.
      if (!AppliedPolicy_.empty()) {
        ::unlink(NewName(path).c_str());
        WriteNewFile(NewName(path), AppliedPolicy_, 0644, false);
        if (::rename(NewName(path).c_str(), path.c_str()) != 0) {
          throw std::runtime_error(Reason("cannot rename " + NewName(path), errno));
        }
      }
    } catch (const std::exception& error) {
      Say(std::string("fwconfig: ") + error.what(), true);
      Failed_ = true;
    }
  }
  for (const std::string& line : Made_) Say(line, line.find("fingerprint") != std::string::npos);
  Services();
  try {
    WritePending(Pending_);
  } catch (const std::exception& error) {
    Say(std::string("fwconfig: ") + error.what(), true);
    Failed_ = true;
  }
  if (!Pending_.empty()) {
    std::string names;
    for (TComponent component : Pending_) {
      names += (names.empty() ? "" : ", ") + std::string(ComponentName(component));
    }
    Say("fwconfig: " + names + " did not take the new configuration; the next reload tries again",
        true);
    Failed_ = true;
  }
}

// All of the configuration or none of it: every file is written beside its place first, the
// policy loaded, then the files switched and the running components told; a failure before the
// services puts back everything as it ran.
bool TApplier::Transaction() {
  try {
    ReadPending();
    StageFiles();
    if (Plan_.SshServer) SshKeys();
    if (Plan_.Certificate) Certificate();
    LoadPolicy();
    SwitchAll();
    Live();
  } catch (const TStepFailed&) {
    Rollback();
    return false;
  } catch (const std::exception& error) {
    Say(std::string("fwconfig: ") + error.what(), true);
    Rollback();
    return false;
  }
  Finish();
  return true;
}

// The closed plan: the baseline, then each of its steps on its own.
void TApplier::ApplyClosed() {
  BestEffort_ = true;
  Command({"/usr/sbin/nft", "-f", Root_.Path(BaselinePath)});
  ::unlink(Root_.Path(AppliedPolicyPath).c_str());
  ReadPending();
  Step([&] { StageFiles(); });
  SwitchAll();
  Live();
  Finish();
}

// At boot, a configuration that cannot apply whole leaves the box closed: nothing that lets a
// packet through, only what may stand alone.
void TApplier::FailClosed() {
  TPlan closed = PlanWithoutConfiguration("fwconfig: the policy did not load");
  closed.Errors.clear();
  for (const TPlannedFile& file : Plan_.Files) {
    if (file.Component == coNone || file.Component == coTimesync) closed.Files.push_back(file);
  }
  closed.HostName = Plan_.HostName;
  closed.LocalTimeTarget = Plan_.LocalTimeTarget;
  closed.AdminHash = Plan_.AdminHash;
  closed.DebugHash = Plan_.DebugHash;
  TApplier fallback(closed, Root_, Boot_, Log_);
  fallback.ApplyClosed();
  fallback.ToConsole();
}

void TApplier::ToConsole() {
  if (Console_.empty()) return;
  // O_NOCTTY keeps the console from becoming this process's controlling terminal. When it cannot
  // be opened, nothing is lost but the display, as Say has already logged each line.
  TFd console(
      ::open(Root_.Path("/dev/console").c_str(), O_WRONLY | O_NOCTTY | O_APPEND | O_CLOEXEC));
  if (console.Get() < 0) return;
  std::string text;
  for (const std::string& line : Console_) text += line + "\n";
  WriteAllTo(console.Get(), text);
}

int TApplier::Apply() {
  for (const std::string& error : Plan_.Errors) Say(error, true);
  if (Plan_.Closed) {
    Say("fwconfig: the configuration cannot be applied as a whole: the closed filter stays, the "
        "cards stay down",
        true);
    ApplyClosed();
    ToConsole();
    return 1;
  }
  const bool applied = Transaction();
  if (!applied && Boot_) {
    if (!PolicyRefused_) {
      Say("fwconfig: the configuration could not be applied whole: the closed filter stays, the "
          "cards stay down",
          true);
    }
    ToConsole();
    FailClosed();
    return 1;
  }
  for (const std::string& notice : Plan_.Notices) Say(notice);
  if (!applied) Say("fwconfig: the new configuration was not applied; the running one stays");
  ToConsole();
  return applied && Plan_.Errors.empty() && !Failed_ ? 0 : 1;
}

}  // namespace

// nullopt means the file could not be opened or read; an empty file gives an empty string. It
// reads to the end instead of asking for the size, because files under /proc report a size of 0.
std::optional<std::string> ReadWholeFile(const std::string& path) {
  TFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.Get() < 0) return std::nullopt;
  std::string text;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

// Returns either the bytes or an error text, not both.
TConfigRead ReadConfigFile(const TSystemRoot& root) {
  const std::string path = root.Path(ConfigPath);
  const auto failed = [&](int error) {
    return TConfigRead{std::nullopt, "config: cannot read " + std::string(ConfigPath) + ": " +
                                         std::strerror(error)};
  };
  // Non-blocking: a FIFO planted in its place must not hold the boot.
  TFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.Get() < 0) return failed(errno);
  struct stat st {};
  // Asks the open descriptor and not the path, so the file that was checked is the one that is
  // read.
  if (::fstat(fd.Get(), &st) != 0) return failed(errno);
  if (!S_ISREG(st.st_mode))
    return {std::nullopt, "config: " + std::string(ConfigPath) + " is not a regular file"};
  std::string bytes;
  char buffer[8192];
  // Stops as soon as the limit is passed, so a huge file cannot fill the memory.
  while (bytes.size() <= MaxConfigBytes) {
    const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(errno);
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  // One byte over the limit is kept so that the size still shows the file was too long. With a
  // limit of 10000, two reads of 8192 give 16384 bytes, cut to 10001.
  if (bytes.size() > MaxConfigBytes + 1) bytes.resize(MaxConfigBytes + 1);
  return {std::move(bytes), ""};
}

int ApplyPlan(const TPlan& plan, const TSystemRoot& root, bool boot, std::ostream& log) {
  return TApplier(plan, root, boot, log).Apply();
}
