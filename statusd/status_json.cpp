/*
 * Builds the JSON answers by appending to one string, with no tree in between. The text written so
 * far is the only state: its last character tells whether a comma is due, so the helpers need no
 * flag for the first element. Each object must therefore be opened before its first field, and
 * each field name be followed by exactly one value.
 */
#include "status_json.h"

#include "json_text.h"

namespace {

// Needs a non-empty out, as back() of an empty string is undefined. After "{" the name seq gives
// {"seq": and, once 5 is appended, the name t gives ,"t": with its comma.
void Field(std::string& out, const char* name) {
  if (out.back() != '{') out += ',';
  AppendJsonString(out, name);
  out += ':';
}

void StringField(std::string& out, const char* name, const std::string& value) {
  Field(out, name);
  AppendJsonString(out, value);
}

// Keeps the order of the pairs and does not merge equal keys; no pairs give {}.
void Pairs(std::string& out, const char* name,
           const std::vector<std::pair<std::string, std::string>>& pairs) {
  Field(out, name);
  out += '{';
  for (const auto& [key, value] : pairs) {
    if (out.back() != '{') out += ',';
    AppendJsonString(out, key);
    out += ':';
    AppendJsonString(out, value);
  }
  out += '}';
}

void Sample(std::string& out, const TSample& sample) {
  out += '{';
  Field(out, "seq");
  AppendJsonInt(out, sample.Seq);
  Field(out, "t");
  AppendJsonInt(out, sample.UnixMillis);
  Field(out, "cpu");
  AppendJsonInt(out, sample.Cpu);
  Field(out, "mem");
  AppendJsonInt(out, sample.Memory);
  Field(out, "if");
  out += '[';
  // A sample without interfaces still gets an empty array, so the field is present in every
  // sample.
  for (const TIfSample& i : sample.Interfaces) {
    if (out.back() != '[') out += ',';
    out += '{';
    StringField(out, "name", i.Name);
    Field(out, "rxB");
    AppendJsonNumber(out, i.Bytes.Rx);
    Field(out, "txB");
    AppendJsonNumber(out, i.Bytes.Tx);
    Field(out, "rxP");
    AppendJsonNumber(out, i.Packets.Rx);
    Field(out, "txP");
    AppendJsonNumber(out, i.Packets.Tx);
    out += '}';
  }
  out += "]}";
}

}  // namespace

std::string InfoJson(const TBoxInfo& info) {
  std::string out = "{";
  StringField(out, "model", info.Model);
  StringField(out, "product", info.Product);
  StringField(out, "firmware", info.Firmware);
  StringField(out, "hostname", info.HostName);
  StringField(out, "supportWeb", info.SupportWebAddress);
  StringField(out, "supportPhone", info.SupportPhone);
  Field(out, "config");
  out += '[';
  // The lines go out as they are given: nothing is masked here, so secrets must be gone before the
  // call.
  for (const std::string& line : info.Config) {
    if (out.back() != '[') out += ',';
    AppendJsonString(out, line);
  }
  out += ']';
  Field(out, "configErrors");
  out += '[';
  for (const std::string& line : info.ConfigErrors) {
    if (out.back() != '[') out += ',';
    AppendJsonString(out, line);
  }
  out += ']';
  Pairs(out, "configured", info.Configured);
  StringField(out, "token", info.Token);
  out += '}';
  return out;
}

std::string StatusJson(int64_t uptimeSeconds, bool sampling, int64_t lastSeq,
                       const std::vector<std::pair<std::string, std::string>>& addresses,
                       const std::vector<const TSample*>& samples) {
  std::string out = "{";
  // A rough size that only spares reallocations, 1856 bytes for ten samples; a longer text still
  // grows as needed.
  out.reserve(256 + samples.size() * 160);
  Field(out, "uptime");
  AppendJsonInt(out, uptimeSeconds);
  Field(out, "sampling");
  out += sampling ? "true" : "false";
  Field(out, "seq");
  AppendJsonInt(out, lastSeq);
  Pairs(out, "addresses", addresses);
  Field(out, "samples");
  out += '[';
  for (const TSample* sample : samples) {
    if (out.back() != '[') out += ',';
    // The pointers are followed unchecked, so none may be null, and the samples must outlive the
    // call.
    Sample(out, *sample);
  }
  out += "]}";
  return out;
}
