#include "running_config.h"

#include "config_format.h"

namespace {

TAddressRange RangeOf(const TMaskedAddress& written) {
  return {written.Address, PrefixMask(written.PrefixLength)};
}

std::string CardAddress(const TCardSetting& card) {
  switch (card.Mode) {
    case cmDhcp:
      return "dhcp";
    case cmPppoe:
      return "pppoe";
    case cmStatic:
      break;
  }
  return FormatMaskedAddress(card.Address);
}

}  // namespace

TRunningConfig ReadRunningConfig(std::string_view bytes) {
  TConfigParse parse = ParseConfig(bytes);
  TConfigSettings& settings = parse.Settings;
  TRunningConfig config;
  config.HostName = settings.HostName;
  config.DomainName = settings.DomainName;
  config.AdminHash = settings.AdminHash;
  config.HttpEnabled = settings.HttpServer;
  if (settings.HttpFrom) config.Admin = RangeOf(*settings.HttpFrom);
  for (const TCardSetting& card : settings.Cards)
    config.Interfaces.emplace_back("eth" + std::to_string(card.Number), CardAddress(card));
  for (const TConfigError& error : parse.Errors) config.Errors.push_back(FormatConfigError(error));

  // What is shown is formatted from the settings, never copied from the file: a line the parser
  // did not take, whatever it holds, is not on the page.
  if (!settings.AdminHash.empty()) settings.AdminHash = kSecretMask;
  if (!settings.DebugHash.empty()) settings.DebugHash = kSecretMask;
  if (settings.Pppoe) settings.Pppoe->Password = kSecretMask;
  if (!parse.Refused) config.Shown = FormatConfigLines(settings);
  return config;
}
