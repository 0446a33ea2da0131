#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

/// How a mask was written after the address, so that the line formats back as it stood.
enum TMaskForm : uint8_t { mfNone, mfBits, mfDotted };

/// An IPv4 address with its mask, the address in host byte order. Without a written mask the
/// prefix is 32 (a host); a card's address without a mask takes its class's (ClassfulPrefix).
struct TMaskedAddress {
  uint32_t Address = 0;
  int PrefixLength = 32;
  TMaskForm MaskForm = mfNone;

  bool operator==(const TMaskedAddress&) const = default;
};

/// Dotted decimal, four parts of 0-255 without leading zeros, then nothing, "/BITS" (0-32) or
/// "/M.M.M.M" (a contiguous mask); nullopt for anything else. Shorthand forms such as "10.1" or
/// "0x0a.0.0.1" are refused: they read differently in different tools.
std::optional<TMaskedAddress> ParseMaskedAddress(std::string_view text);

/// 8, 16 or 24 for an address of class A, B or C; 32 for any other.
int ClassfulPrefix(uint32_t address);

/// "A.B.C.D" of a host-order address.
std::string FormatAddress(uint32_t address);

/// The address and its mask as written ("10.0.0.1", "10.0.0.1/8", "10.0.0.1/255.0.0.0").
std::string FormatMaskedAddress(const TMaskedAddress& written);

/// The mask of a prefix length, host order.
uint32_t PrefixMask(int prefixLength);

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

/// The time zone names of the interview, each once, in upper case.
extern const std::vector<std::string_view> ConfigTimeZoneNames;

/// The name of ConfigTimeZoneNames that text stands for in any case, or an empty view.
std::string_view CanonicalTimeZoneName(std::string_view text);
