// firstrun-nicnames: names the interview's network cards eth0, eth1, ... as the interview numbers
// them (the PCI list's order, the chip table's first matching line), whatever order their drivers
// probed in. Cards the chip table does not know keep their names unless one holds a card's name.
//
//   firstrun-nicnames               renames what needs it and says what it did; status 1 when a
//                                   file cannot be read or a card could not get its name now
//   firstrun-nicnames --udev IFINDEX   the same from the udev rule of an interface's "add" event,
//                                   reported in the kernel log; status 0 when that interface is a
//                                   card of the interview (the rule then keeps udev's own naming
//                                   off it), 1 when it is not (and, renaming nothing, while the
//                                   mark of an installation on the running system is there)
//
// Every run renames all the cards present, under one lock, so that concurrent udev events never
// interleave their renames; a rename that finds its name taken or its interface gone (a driver
// registering another interface meanwhile, or udev renaming one that is no card) reads the
// interfaces again and plans anew. A rename that the kernel refuses (the card is up) leaves that
// card where it is and the others are planned around it; the next add event tries again.
//
// The rule is live as soon as the package is unpacked, on a system whose cards were named without
// it and may be in use by those names. The package's preinst then leaves NextBootPath behind, and
// until the next boot clears /run the rule's runs rename nothing: udev names every interface as
// it did before. A run by hand renames at once.
#include <dirent.h>
#include <fcntl.h>
#include <net/if.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "file_io.h"
#include "name_cards.h"
#include "nic_names.h"

namespace {

constexpr const char* PciDevicesPath = "/proc/bus/pci/devices";
constexpr const char* NicListPath = "/usr/config/niclist";
constexpr const char* NetClassPath = "/sys/class/net";
constexpr const char* LockPath = "/run/firstrun-nicnames.lock";
constexpr const char* UdevRecordsPath = "/run/udev/data";
constexpr const char* NextBootPath = "/run/firstrun-nicnames.next-boot";

bool ToKernelLog = false;

void Report(const std::string& text) {
  if (ToKernelLog) {
    // user.info: in the journal and dmesg, not on a quiet console.
    const std::string line = "<14>firstrun-nicnames: " + text + "\n";
    TFileDescriptor kmsg(open("/dev/kmsg", O_WRONLY | O_CLOEXEC | O_NOCTTY));
    if (kmsg.IsOpen() && WriteAll(kmsg.Get(), line)) return;
  }
  std::fprintf(stderr, "firstrun-nicnames: %s\n", text.c_str());
}

std::string LinkTarget(const std::string& path) {
  char target[PATH_MAX];
  const ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
  if (length < 0) return std::string();
  return std::string(target, static_cast<size_t>(length));
}

std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The PCI function of an interface's device: the device itself, or the PCI function a virtio
// device sits on (virtio-pci); empty for any other (a USB adapter's function is its controller's).
std::string PciFunction(const std::string& device) {
  const std::string subsystem = BaseName(LinkTarget(device + "/subsystem"));
  std::string function = device;
  if (subsystem == "virtio") {
    function += "/..";
  } else if (subsystem != "pci") {
    return std::string();
  }
  if (BaseName(LinkTarget(function + "/subsystem")) != "pci") return std::string();
  char resolved[PATH_MAX];
  if (realpath(function.c_str(), resolved) == nullptr) return std::string();
  return BaseName(resolved);
}

// The interfaces of /sys/class/net, each with its ifindex and its PCI function, if any.
std::vector<TInterface> ReadInterfaces() {
  std::vector<TInterface> interfaces;
  DIR* folder = opendir(NetClassPath);
  if (folder == nullptr) return interfaces;
  while (const dirent* entry = readdir(folder)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string base = std::string(NetClassPath) + "/" + name;
    std::string text;
    if (!TryReadWholeFile(base + "/ifindex", text)) continue;  // bonding_masters and the like
    TInterface interface;
    interface.IfIndex = std::atoi(text.c_str());
    interface.Name = name;
    interface.PciAddress = PciFunction(base + "/device");
    interfaces.push_back(std::move(interface));
  }
  closedir(folder);
  return interfaces;
}

// SIOCSIFNAME renames by the current name: a name that someone else took meanwhile fails with
// EEXIST, an interface renamed by someone else meanwhile with ENODEV; never the wrong interface.
int RenameInterface(const TRename& rename) {
  TFileDescriptor sock(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!sock.IsOpen()) return errno;
  ifreq request{};
  std::snprintf(request.ifr_name, sizeof request.ifr_name, "%s", rename.From.c_str());
  std::snprintf(request.ifr_newname, sizeof request.ifr_newname, "%s", rename.To.c_str());
  if (ioctl(sock.Get(), SIOCSIFNAME, &request) == 0) return 0;
  return errno;
}

// The system's interfaces. udev keeps a record of every device whose event it has handled; an
// interface without one still has its add event ahead, in which udev makes its name from the name
// the event was queued with, so no other run may move it before (a udev that keeps no records at
// all leaves every interface announced).
class TSystemInterfaces : public TNetInterfaces {
 public:
  explicit TSystemInterfaces(int eventIfIndex) : EventIfIndex(eventIfIndex) {}

  std::vector<TInterface> List() override {
    std::vector<TInterface> interfaces = ReadInterfaces();
    struct stat records {};
    const bool recorded = stat(UdevRecordsPath, &records) == 0;
    for (TInterface& interface : interfaces) {
      const std::string record =
          std::string(UdevRecordsPath) + "/n" + std::to_string(interface.IfIndex);
      interface.Announced =
          !recorded || interface.IfIndex == EventIfIndex || access(record.c_str(), F_OK) == 0;
    }
    return interfaces;
  }

  int Rename(const TRename& rename) override { return RenameInterface(rename); }

 private:
  int EventIfIndex;
};

int Usage() {
  std::fprintf(stderr, "usage: firstrun-nicnames [--udev IFINDEX]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int eventIfIndex = 0;
  if (argc == 3 && std::strcmp(argv[1], "--udev") == 0) {
    ToKernelLog = true;
    char* end = nullptr;
    eventIfIndex = static_cast<int>(std::strtol(argv[2], &end, 10));
    if (end == argv[2] || *end != '\0' || eventIfIndex <= 0) return Usage();
  } else if (argc != 1) {
    return Usage();
  }
  if (eventIfIndex != 0 && access(NextBootPath, F_OK) == 0) {
    Report("installed while the system runs: the cards keep their names until the next boot");
    return 1;
  }

  std::string pciDevices;
  std::string nicList;
  for (const auto& [path, text] :
       {std::pair{PciDevicesPath, &pciDevices}, std::pair{NicListPath, &nicList}}) {
    if (!TryReadWholeFile(path, *text)) {
      Report(std::string("cannot read ") + path + ": " + std::strerror(errno) +
             "; the cards keep their names");
      return 1;
    }
  }
  const std::vector<TPlannedCard> cards = PlanCardNames(pciDevices, nicList);

  // One run at a time: the udev events of several cards come in parallel.
  TFileDescriptor lock(open(LockPath, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock.IsOpen() || flock(lock.Get(), LOCK_EX) != 0) {
    Report(std::string("cannot lock ") + LockPath + ": " + std::strerror(errno));
  }
  TSystemInterfaces system(eventIfIndex);
  const bool named = NameCards(cards, system, Report);

  if (eventIfIndex == 0) return named ? 0 : 1;
  const std::vector<TInterface> interfaces = ReadInterfaces();
  const std::vector<int> matches = MatchCards(cards, interfaces);
  for (size_t i = 0; i < interfaces.size(); ++i) {
    if (interfaces[i].IfIndex == eventIfIndex) return matches[i] >= 0 ? 0 : 1;
  }
  return 1;
}
