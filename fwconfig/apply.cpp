/*
 * Carries out a finished plan on the system below a given root: packet filter first, then files
 * and accounts, then SSH host keys and HTTPS certificate where the plan has them, and last the
 * services. The helpers replace files and links by rename and report whether anything changed; the
 * applier collects those changes by component, and its last step turns them into reloads and
 * restarts. A failed command is logged and remembered while the work goes on, whereas a failed
 * file operation throws and ends the remaining steps. Both make the result 1.
 */
#include "apply.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <stdexcept>

namespace {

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

// Replaces path by a file of that content and mode, renamed into place, so that a reader never
// meets half a file; durable: on the disk before the rename (what is under /run is made anew at
// every boot and needs no flush). False when the file stood so already.
bool WriteIfChanged(const std::string& path, std::string_view content, mode_t mode,
                    bool durable = true) {
  // lstat, not stat: a symbolic link at path is not a regular file, so the link itself gets
  // replaced, whatever its target holds. A wrong mode alone is also enough for a rewrite.
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 07777) == mode) {
    const std::optional<std::string> old = ReadWholeFile(path);
    if (old && *old == content) return false;
  }
  MakeFolders(FolderOf(path));
  // In the same folder, because rename cannot cross file systems: /etc/a.conf is prepared as
  // /etc/.a.conf.fwconfig. A leftover of that name is unlinked first, as O_EXCL would refuse it.
  const std::string temporary = FolderOf(path) + "/." + BaseNameOf(path) + ".fwconfig";
  ::unlink(temporary.c_str());
  TFd fd(::open(temporary.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, mode));
  if (fd.Get() < 0) throw std::runtime_error(Reason("cannot create " + temporary, errno));
  // The umask cuts the mode given to open, so fchmod sets it in full: with umask 022, 0664 would
  // otherwise become 0644.
  if (::fchmod(fd.Get(), mode) != 0 || !WriteAllTo(fd.Get(), content) ||
      (durable && ::fsync(fd.Get()) != 0)) {
    // Kept before the unlink, which may overwrite errno.
    const int error = errno;
    ::unlink(temporary.c_str());
    throw std::runtime_error(Reason("cannot write " + temporary, error));
  }
  ::close(fd.Release());
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    throw std::runtime_error(Reason("cannot rename " + temporary, error));
  }
  return true;
}

// True only when something was really removed, so that callers count a change only then. A file
// that was not there is no error.
bool RemoveIfPresent(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return true;
  if (errno == ENOENT) return false;
  throw std::runtime_error(Reason("cannot remove " + path, errno));
}

bool LinkIfChanged(const std::string& path, const std::string& target) {
  char buffer[4096];
  // readlink fails when path is missing or is no link, and both cases lead to a new link. It adds
  // no terminating null, so n is the length.
  const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
  if (n >= 0 && std::string_view(buffer, static_cast<size_t>(n)) == target) return false;
  MakeFolders(FolderOf(path));
  const std::string temporary = FolderOf(path) + "/." + BaseNameOf(path) + ".fwconfig";
  ::unlink(temporary.c_str());
  // symlink cannot overwrite an existing name, hence the temporary link and the rename over path.
  if (::symlink(target.c_str(), temporary.c_str()) != 0 ||
      ::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    throw std::runtime_error(Reason("cannot link " + path, error));
  }
  return true;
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

// Works for one plan. It keeps references to the plan, the root and the log, so all three must
// outlive it.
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

  // Only the program path is put below the root; arguments that are paths must come rooted from
  // the caller. A failure is logged and sets Failed_ but does not throw, so the next steps still
  // run.
  bool Command(const std::vector<std::string>& argv, std::string_view input = {}) {
    std::vector<std::string> rooted = argv;
    rooted[0] = Root_.Path(argv[0]);
    const TRun run = Run(rooted, input);
    if (run.Status != 0) {
      Say("fwconfig: " + argv[0] + " " + (argv.size() > 1 ? argv[1] : "") + " failed with status " +
          std::to_string(run.Status));
      Failed_ = true;
    }
    return run.Status == 0;
  }

  // Asks without a job: never waits for a start.
  bool NetworkdRunning() {
    // Run and not Command, because a non-zero status is an answer here and must not set Failed_.
    const TRun run =
        Run({Root_.Path("/usr/bin/systemctl"), "is-active", "--quiet", "systemd-networkd.service"});
    return run.Status == 0;
  }

  void Systemctl(const std::string& verb, const std::string& unit) {
    // Never wait: at boot the units are queued behind the reader, and a wait would be a deadlock.
    Command({"/usr/bin/systemctl", "--no-block", verb, unit});
  }

  bool LoadFilter();
  void WriteFiles();
  void Accounts();
  void SshKeys();
  void Certificate();
  void Components();
  void ToConsole();

  const TPlan& Plan_;
  const TSystemRoot& Root_;
  const bool Boot_;
  std::ostream& Log_;
  // Filled by WriteFiles and SshKeys and read by Components, which must therefore run after both.
  std::set<TComponent> Changed_;
  std::vector<std::string> Console_;
  // Never cleared once set; it makes Apply return 1.
  bool Failed_ = false;
};

// The policy in one transaction before any card is configured; when it cannot load, the baseline
// in its place, and the plan goes on closed.
bool TApplier::LoadFilter() {
  if (!Plan_.Ruleset.empty()) {
    const bool changed = WriteIfChanged(Root_.Path(RulesetPath), Plan_.Ruleset, 0644, false);
    if (!changed && !Boot_) return true;
    if (Command({"/usr/sbin/nft", "-f", Root_.Path(RulesetPath)})) return true;
    Say("fwconfig: the policy did not load; the closed baseline stays", true);
  }
  // Reached with an empty ruleset as well as after a failed load. The result is false even when
  // the baseline loads, since it tells whether the plan's own policy is in force.
  Command({"/usr/sbin/nft", "-f", Root_.Path(BaselinePath)});
  return false;
}

void TApplier::WriteFiles() {
  std::set<std::string> networkFiles;
  for (const TPlannedFile& file : Plan_.Files) {
    if (file.Component == coFilter) continue;
    // Noted whether or not the file changes: the sweep below deletes card files whose names are
    // not in this set.
    if (file.Component == coNetwork) networkFiles.insert(BaseNameOf(file.Path));
    if (WriteIfChanged(Root_.Path(file.Path), file.Content, file.Mode,
                       !file.Path.starts_with("/run/"))) {
      Changed_.insert(file.Component);
    }
  }
  for (const std::string& path : Plan_.Removed) {
    // A file that was already gone is no change and restarts nothing.
    if (!RemoveIfPresent(Root_.Path(path))) continue;
    if (path == SshDropInPath) Changed_.insert(coSsh);
    if (path == PppoePeerPath) Changed_.insert(coPppoe);
    if (path == TimesyncDropInPath) Changed_.insert(coTimesync);
  }
  // A card no longer in the configuration loses its file, and networkd its address.
  const std::string folder = Root_.Path(Plan_.NetworkFolder);
  if (DIR* dir = ::opendir(folder.c_str())) {
    // Names are collected first and removed after the folder is closed, so the listing is not
    // altered while it is being read.
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view name = entry->d_name;
      // The prefix and suffix limit the sweep to this program's own files:
      // 10-fwconfig-eth1.network goes when the plan lacks it, 20-other.network stays.
      if (name.starts_with("10-fwconfig-") && name.ends_with(".network") &&
          !networkFiles.contains(std::string(name))) {
        stale.emplace_back(name);
      }
    }
    ::closedir(dir);
    for (const std::string& name : stale) {
      if (RemoveIfPresent(folder + "/" + name)) Changed_.insert(coNetwork);
    }
  }
  if (!Plan_.LocalTimeTarget.empty())
    LinkIfChanged(Root_.Path("/etc/localtime"), Plan_.LocalTimeTarget);
  if (!Plan_.HostName.empty()) {
    std::optional<std::string> running = ReadWholeFile(Root_.Path("/proc/sys/kernel/hostname"));
    // The kernel ends the name with a line feed, which would make every comparison below fail.
    if (running && !running->empty() && running->back() == '\n') running->pop_back();
    // An unreadable name is nullopt, which differs from any planned name, so the command runs then
    // too.
    if (running != Plan_.HostName) Command({"/usr/bin/hostname", Plan_.HostName});
  }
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

void TApplier::Accounts() {
  std::string input;
  const std::string passwd = ReadWholeFile(Root_.Path("/etc/passwd")).value_or("");
  // Read once, before any useradd. An account made below has no line in this copy, so its hash
  // counts as different and is set in the same run.
  const std::string shadow = ReadWholeFile(Root_.Path("/etc/shadow")).value_or("");
  for (const auto& [name, hash] : {std::pair<std::string, std::string>{"admin", Plan_.AdminHash},
                                   {"debug", Plan_.DebugHash}}) {
    // Without a planned hash the account is left as it is, neither made nor removed.
    if (hash.empty()) continue;
    if (!HasPasswdLine(passwd, name)) {
      Command({"/usr/sbin/useradd", "--create-home", "--shell", "/bin/bash", "--comment",
               name == "admin" ? "Firewall administrator" : "Console debugging", name});
    }
    if (ShadowHash(shadow, name) != hash) input += name + ":" + hash + "\n";
  }
  // Must follow useradd, as chpasswd needs the accounts to exist. With -e it takes the hashes as
  // they are instead of hashing them again.
  if (!input.empty()) Command({"/usr/sbin/chpasswd", "-e"}, input);
}

void TApplier::SshKeys() {
  const std::string folder = Root_.Path(SshKeyFolder);
  MakeFolders(folder, 0700);
  // Elliptic-curve keys only: an RSA key of a safe size takes minutes of a small board's first
  // boot (its prime search, of random length), while ECDSA P-256 covers the clients that lack
  // Ed25519.
  for (const char* type : {"ed25519", "ecdsa"}) {
    const std::string key = std::string(SshKeyFolder) + "/ssh_host_" + type + "_key";
    // An existing private key is kept, so clients go on recognising the host. A public half
    // without its private key is removed before a new pair is made.
    if (::access(Root_.Path(key).c_str(), F_OK) == 0) continue;
    ::unlink(Root_.Path(key + ".pub").c_str());
    // The empty -N means no passphrase, so the server can load the key unattended. Command does
    // not root arguments, hence the explicit root on the key's path.
    std::vector<std::string> argv = {
        "/usr/bin/ssh-keygen", "-q", "-t", type, "-N", "", "-C", "", "-f", Root_.Path(key)};
    // Index 4 is just behind the type, which gives -t ecdsa -b 256.
    if (std::string_view(type) == "ecdsa") argv.insert(argv.begin() + 4, {"-b", "256"});
    if (Command(argv)) {
      Say("fwconfig: made the ssh host key " + key);
      // A new host key counts as a change of the ssh component, so Components reloads the server.
      Changed_.insert(coSsh);
    }
  }
}

// Made when there is none, or when the names it was made for changed (a new host name or a new
// fixed address); its fingerprint then goes once to the console and the journal.
void TApplier::Certificate() {
  // Apply calls this only when the plan has a certificate, so the dereference holds.
  const TCertificatePlan& plan = *Plan_.Certificate;
  // This text is the record of what the certificate was made for: alternatives a and b give the
  // line subjectAltName=a,b. The next run compares it whole, so a changed order also makes a new
  // certificate.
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
  const bool present = ::access(Root_.Path(certificate).c_str(), F_OK) == 0 &&
                       ::access(Root_.Path(key).c_str(), F_OK) == 0;
  // A missing record reads as nullopt, which never equals the names, so the certificate is then
  // made anew.
  if (present && ReadWholeFile(Root_.Path(namesPath)) == names) return;

  const std::string newKey = Root_.Path(folder + "/.https.key.new");
  const std::string newCertificate = Root_.Path(folder + "/.https.crt.new");
  ::unlink(newKey.c_str());
  ::unlink(newCertificate.c_str());
  const std::string openssl = Root_.Path("/usr/bin/openssl");
  // Key and certificate are made under temporary names, so a failed run leaves the present pair
  // alone. The last argument sets the strict umask, which covers the key before the chmod below.
  const TRun made =
      Run({openssl, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
           "-nodes", "-days", "3650", "-subj", "/CN=" + plan.CommonName, "-addext",
           "subjectAltName=" + alternative, "-keyout", newKey, "-out", newCertificate},
          {}, true, true);
  if (made.Status != 0 || ::chmod(newKey.c_str(), 0600) != 0) {
    ::unlink(newKey.c_str());
    ::unlink(newCertificate.c_str());
    Say("fwconfig: the HTTPS certificate could not be made", true);
    Failed_ = true;
    return;
  }
  if (::rename(newKey.c_str(), Root_.Path(key).c_str()) != 0 ||
      ::rename(newCertificate.c_str(), Root_.Path(certificate).c_str()) != 0) {
    throw std::runtime_error(Reason("cannot put the HTTPS certificate in place", errno));
  }
  // Written last, so that new names are on record only once the key and certificate made for them
  // are in place.
  WriteIfChanged(Root_.Path(namesPath), names, 0600);

  const TRun print =
      Run({openssl, "x509", "-noout", "-fingerprint", "-sha256", "-in", Root_.Path(certificate)},
          {}, true);
  // The output has the form label=value, and only what follows the equals sign is shown, without
  // its line end.
  const size_t equals = print.Output.find('=');
  if (print.Status != 0 || equals == std::string::npos) {
    Say("fwconfig: the HTTPS certificate's fingerprint could not be read", true);
    Failed_ = true;
    return;
  }
  std::string fingerprint = print.Output.substr(equals + 1);
  while (!fingerprint.empty() && (fingerprint.back() == '\n' || fingerprint.back() == '\r')) {
    fingerprint.pop_back();
  }
  Say("fwconfig: HTTPS certificate SHA-256 fingerprint " + fingerprint, true);
}

void TApplier::Components() {
  // networkd runs before the reader (its unit orders them so) and takes the cards' files by a
  // reload; a networkd that is not running reads them as they are when it starts.
  if (Changed_.contains(coNetwork) && (!Boot_ || NetworkdRunning())) {
    Command({"/usr/bin/networkctl", "reload"});
  }
  if (Changed_.contains(coTimesync)) Systemctl("restart", "systemd-timesyncd.service");
  if (Plan_.SshServer) {
    // A reload keeps the open sessions: only the listener reads its configuration again. Else a
    // start, which leaves a running server alone and brings back one that a bad file stopped.
    Systemctl(Changed_.contains(coSsh) ? "reload-or-restart" : "start", "ssh.service");
  } else {
    Systemctl("stop", "ssh.service");
  }
  if (Plan_.Pppoe) {
    // A restart would drop a running connection, so it is used only when the PPPoE files changed;
    // start leaves a running one alone.
    Systemctl(Changed_.contains(coPppoe) ? "restart" : "start", "fwconfig-pppoe.service");
  } else {
    Systemctl("stop", "fwconfig-pppoe.service");
  }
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
  }
  try {
    // LoadFilter runs once either way: for a closed plan the && stops before the call and the next
    // line makes it. It must come before WriteFiles and Components, which can bring cards up.
    const bool open = !Plan_.Closed && LoadFilter();
    if (Plan_.Closed) LoadFilter();
    if (!open && !Plan_.Closed) {
      // The policy failed: nothing that lets a packet through may follow.
      TPlan closed = PlanWithoutConfiguration("fwconfig: the policy did not load");
      closed.Errors.clear();
      for (const TPlannedFile& file : Plan_.Files) {
        // Files of other components, such as network, ssh and PPPoE, are left out of the closed
        // plan.
        if (file.Component == coNone || file.Component == coTimesync) closed.Files.push_back(file);
      }
      closed.HostName = Plan_.HostName;
      closed.LocalTimeTarget = Plan_.LocalTimeTarget;
      closed.AdminHash = Plan_.AdminHash;
      closed.DebugHash = Plan_.DebugHash;
      // The steps are called one by one and not through Apply, which would load the filter a
      // second time. No host keys or certificate are made on this path.
      TApplier fallback(closed, Root_, Boot_, Log_);
      fallback.Failed_ = true;
      fallback.WriteFiles();
      fallback.Accounts();
      fallback.Components();
      // Each applier has its own queue of console lines, so both must be written out.
      fallback.ToConsole();
      ToConsole();
      return 1;
    }
    // Components comes last because it acts on the changes the earlier steps recorded, and because
    // the services need the files, keys and certificate in place.
    WriteFiles();
    Accounts();
    if (Plan_.SshServer) SshKeys();
    if (Plan_.Certificate) Certificate();
    Components();
  } catch (const std::exception& error) {
    // The steps after the one that threw are skipped, Components included; what was already
    // written stays.
    Say(std::string("fwconfig: ") + error.what(), true);
    Failed_ = true;
  }
  for (const std::string& notice : Plan_.Notices) Say(notice);
  ToConsole();
  // Errors in the plan give 1 even when every step succeeded.
  return Plan_.Errors.empty() && !Failed_ ? 0 : 1;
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
