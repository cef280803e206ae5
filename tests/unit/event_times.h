// For the tests of JSON events: their times vary from run to run.
#pragma once

#include <regex>
#include <string>

// The text with each "time" member, checked for its form, shown as T, each
// "seen" member as S, and each "probe_ms" member, a number, as P.
inline std::string without_times(const std::string& text) {
  static const std::regex time_member("\"time\":\"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z\"");
  static const std::regex seen_member("\"seen\":\"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z\"");
  static const std::regex probe_ms_member("\"probe_ms\":\\d+");
  return std::regex_replace(
      std::regex_replace(std::regex_replace(text, time_member, "T"), seen_member, "S"), probe_ms_member, "P");
}
