#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "history.h"

/// What the page shows once, after login.
struct TBoxInfo {
  std::string Model;
  std::string Product;
  std::string Firmware;
  std::string HostName;
  std::string SupportWebAddress;
  std::string SupportPhone;
  /// The configuration's lines with every secret masked.
  std::vector<std::string> Config;
  /// The lines the configuration's reader refused, by line number and reason only.
  std::vector<std::string> ConfigErrors;
  /// The configured address answer of each card, by card name.
  std::vector<std::pair<std::string, std::string>> Configured;
  /// The session's token that changing requests must carry.
  std::string Token;
};

/// The JSON of the info request.
std::string InfoJson(const TBoxInfo& info);

/// The JSON of one refresh: the uptime in seconds, whether samples are being taken, the last
/// sample's number, the interfaces' addresses, and the samples after the one the page has.
std::string StatusJson(int64_t uptimeSeconds, bool sampling, int64_t lastSeq,
                       const std::vector<std::pair<std::string, std::string>>& addresses,
                       const std::vector<const TSample*>& samples);
