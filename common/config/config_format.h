#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config_values.h"

// The firewall's configuration file (/mnt/quarra/config): one setting a line, written by the
// first-boot interview and read at every boot. The parser takes any bytes and gives the settings
// of the good lines and one located error for each bad one; the formatter gives the exact lines
// of a set of settings. The errors never hold a line's value: a line may carry a password.

/// The largest configuration the reader takes.
inline constexpr size_t MaxConfigBytes = 64 * 1024;

/// The one format version this reader knows.
inline constexpr std::string_view ConfigVersion = "2.00";

/// The comment that the writer puts on the first line.
inline constexpr std::string_view ConfigHeaderLine = "# Brackwall Firewall Configuration File";

/// How a card gets its address.
enum TCardMode : uint8_t { cmStatic, cmDhcp, cmPppoe };

/// One "interface ethN address ..." line.
struct TCardSetting {
  int Number = 0;  ///< N of ethN
  TCardMode Mode = cmStatic;
  TMaskedAddress Address;  ///< cmStatic only

  bool operator==(const TCardSetting&) const = default;
};

/// The account of the "pppoe user" line.
struct TPppoeAccount {
  std::string User;
  std::string Password;

  bool operator==(const TPppoeAccount&) const = default;
};

/// Everything the file can say. An empty text or an empty optional: the line is not there.
struct TConfigSettings {
  std::string HostName;
  bool HardwareAutodetect = false;
  std::string DomainName;
  std::optional<TMaskedAddress> NameServer;
  std::string TimeZone;  ///< one of ConfigTimeZoneNames in any case, as written
  std::string TimeServer;
  std::string AdminHash;  ///< crypt(3) hash as it stands
  std::string DebugHash;
  std::vector<TCardSetting> Cards;  ///< in ascending card number, each number once
  std::optional<TMaskedAddress> DefaultGateway;
  std::optional<TPppoeAccount> Pppoe;
  bool FixupFtp = false;
  bool FixupIrc = false;
  bool FixupH323 = false;
  bool FixupMms = false;
  bool SshServer = false;
  std::optional<TMaskedAddress> SshFrom;
  bool HttpServer = false;
  std::optional<TMaskedAddress> HttpFrom;

  bool operator==(const TConfigSettings&) const = default;

  /// The card of that number, or nullptr.
  const TCardSetting* Card(int number) const;
};

/// A bad line (Line counts from 1) or a fault of the whole file (Line 0).
struct TConfigError {
  size_t Line = 0;
  std::string Reason;

  bool operator==(const TConfigError&) const = default;
};

/// "config:LINE: reason", or "config: reason" for the whole file.
std::string FormatConfigError(const TConfigError& error);

/// The settings of the good lines and an error for every bad one, in line order. A file over
/// MaxConfigBytes, with a NUL byte or without the one "config version" line of ConfigVersion
/// gives no settings at all: nothing in it is to be trusted.
struct TConfigParse {
  TConfigSettings Settings;
  std::vector<TConfigError> Errors;
  /// The file as a whole was refused (size, NUL, version): Settings is empty.
  bool Refused = false;

  bool Ok() const { return Errors.empty(); }
};

/// Parses the bytes of a configuration file. Never throws on any input.
TConfigParse ParseConfig(std::string_view bytes);

/// The lines of the settings in the writer's order, without line ends.
std::vector<std::string> FormatConfigLines(const TConfigSettings& settings);

/// The file's content: the lines, each ending in a line feed.
std::string FormatConfig(const TConfigSettings& settings);
