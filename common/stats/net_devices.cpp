#include "stats/net_devices.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "stats/proc_file.h"
#include "stats/text_scan.h"

namespace {

constexpr const char* kNoAddress = "0.0.0.0";

// The datagram socket of the queries without a socket of their own; made at the first.
TFileDescriptor AddressSocket;

}  // namespace

std::vector<std::string> SelectNetDevices(std::string_view procNetDev) {
  std::vector<std::string> devices;
  for (std::string_view line; TakeLine(procNetDev, line);) {
    // The whole line is searched, not just the name, so "veth3a" qualifies too; the kernel's
    // header lines drop out because they contain neither word.
    if (line.find("eth") == std::string_view::npos && line.find("ppp0") == std::string_view::npos)
      continue;
    devices.emplace_back(TrimBlanks(line.substr(0, line.find(':'))));
  }
  return devices;
}

void ListNetDevices(std::vector<std::string>& list) {
  std::vector<std::string> devices = SelectNetDevices(ProcNetDev().Read());
  list.insert(list.end(), devices.begin(), devices.end());
}

std::string GetIfAddress(std::string_view name) {
  // Kept for the program's life once made, as the kernel files' descriptors are: a socket made
  // and closed for every query cost the address view more than the query itself.
  if (!AddressSocket.IsOpen()) AddressSocket.Reset(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  return GetIfAddress(AddressSocket.Get(), name);
}

std::string GetIfAddress(int sock, std::string_view name) {
  ifreq request{};
  // The kernel expects a terminated name; a longer one is no interface of this machine anyway.
  std::memcpy(request.ifr_name, name.data(), std::min(name.size(), sizeof request.ifr_name - 1));
  if (sock < 0 || ioctl(sock, SIOCGIFADDR, &request) != 0) return kNoAddress;
  if (request.ifr_addr.sa_family != AF_INET) return kNoAddress;
  sockaddr_in address{};
  std::memcpy(&address, &request.ifr_addr, sizeof address);
  return DottedQuad(ntohl(address.sin_addr.s_addr));
}

std::string DottedQuad(uint32_t address) {
  // Four numbers of the address, high byte first: the C library's formatting would run its whole
  // printf machinery for them.
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const unsigned part = (address >> shift) & 0xFF;
    if (part >= 100) text += static_cast<char>('0' + part / 100);
    if (part >= 10) text += static_cast<char>('0' + part / 10 % 10);
    text += static_cast<char>('0' + part % 10);
    if (shift > 0) text += '.';
  }
  return text;
}
