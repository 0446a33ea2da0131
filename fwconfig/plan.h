#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config_format.h"

/// Which running component reads a planned file: a changed file restarts or reloads it.
enum TComponent : uint8_t {
  coNone,
  coNetwork,   ///< systemd-networkd
  coTimesync,  ///< systemd-timesyncd
  coSsh,       ///< OpenSSH's server
  coPppoe,     ///< pppd's session (fwconfig-pppoe.service)
  coFilter,    ///< the nftables ruleset
};

/// A whole file of the running system, as the reader makes it.
struct TPlannedFile {
  std::string Path;  ///< absolute, on the target system
  std::string Content;
  mode_t Mode = 0644;
  TComponent Component = coNone;
};

/// The self-signed HTTPS certificate's names.
struct TCertificatePlan {
  std::string CommonName;                ///< HOST.DOMAIN (HOST without a domain)
  std::vector<std::string> Alternative;  ///< "DNS:NAME" then "IP:A.B.C.D" of every fixed address
};

/// Everything a configuration makes of the system. Pure data: the applier writes and runs it.
struct TPlan {
  /// The configuration could not be applied whole: the closed baseline stays, the cards stay
  /// down, the servers stay off; only the lines that may stand alone (host name, domain, name
  /// server, time zone, time server, the passwords) apply.
  bool Closed = false;
  std::vector<std::string> Errors;   ///< "config:LINE: reason", for the journal and the console
  std::vector<std::string> Notices;  ///< further journal lines

  std::vector<TPlannedFile> Files;
  /// Files that the reader owns and this configuration does not have: removed when present.
  std::vector<std::string> Removed;
  /// Files of this folder named "10-fwconfig-*.network" that are not planned are removed.
  std::string NetworkFolder = "/run/systemd/network";

  std::string HostName;         ///< set on the running kernel; empty: left alone
  std::string LocalTimeTarget;  ///< /etc/localtime's link; empty: left alone
  std::string AdminHash;        ///< the admin account's hash as it stands; empty: left alone
  std::string DebugHash;

  std::string Ruleset;  ///< the policy for one `nft -f`; empty: the baseline
  bool SshServer = false;
  bool Pppoe = false;
  std::optional<TCertificatePlan> Certificate;
};

/// The paths the reader writes on the target system.
inline constexpr std::string_view ConfigPath = "/mnt/quarra/config";
inline constexpr std::string_view RulesetPath = "/run/fwconfig/ruleset.nft";
inline constexpr std::string_view BaselinePath = "/usr/share/fwconfig/baseline.nft";
inline constexpr std::string_view SshKeyFolder = "/mnt/quarra/ssh";
inline constexpr std::string_view TlsFolder = "/mnt/quarra/tls";
inline constexpr std::string_view SshDropInPath = "/etc/ssh/sshd_config.d/fwconfig.conf";
inline constexpr std::string_view PppoePeerPath = "/etc/ppp/peers/fwconfig";
inline constexpr std::string_view TimesyncDropInPath =
    "/run/systemd/timesyncd.conf.d/fwconfig.conf";
inline constexpr std::string_view ResolverPath = "/etc/resolv.conf";
inline constexpr std::string_view HostNamePath = "/etc/hostname";
inline constexpr std::string_view HostsPath = "/etc/hosts";
inline constexpr std::string_view TimeZonePath = "/etc/timezone";
inline constexpr std::string_view DownNetworkPath = "/run/systemd/network/99-fwconfig-down.network";

/// The plan of a parsed configuration (bad lines included: see TPlan::Closed).
TPlan PlanConfiguration(const TConfigParse& parsed);

/// The plan when there is no configuration to read: the error, and nothing but the baseline.
TPlan PlanWithoutConfiguration(const std::string& error);

/// A text as one double-quoted word of pppd's option files.
std::string PppdQuoted(std::string_view text);
