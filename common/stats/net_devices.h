#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

/// The interfaces the network screens show, in the order of the /proc/net/dev text: every line
/// that contains "eth" or "ppp0" gives the text before its first ":", blanks trimmed.
std::vector<std::string> SelectNetDevices(std::string_view procNetDev);

/// Appends the interfaces of /proc/net/dev (under PANELMON_ROOT) to list; throws
/// std::runtime_error when the file cannot be read.
void ListNetDevices(std::vector<std::string>& list);

/// The interface's IPv4 address in dotted decimal as the kernel reports it; "0.0.0.0" when it has
/// none, is down or does not exist. Asked through one datagram socket that the program keeps
/// from the first query on.
std::string GetIfAddress(std::string_view name);

/// An IPv4 address (host byte order) in dotted decimal, as inet_ntop writes it: "192.168.1.1".
std::string DottedQuad(uint32_t address);

/// The same through sock, an AF_INET datagram socket the caller keeps for many queries; "0.0.0.0"
/// too when sock is not open.
std::string GetIfAddress(int sock, std::string_view name);
