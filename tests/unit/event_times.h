// For the tests of JSON events: their times vary from run to run.
#pragma once

#include <regex>
#include <string>

// The text with each "time" member, checked for its form, shown as T.
inline std::string without_times(const std::string& text) {
  static const std::regex time_member("\"time\":\"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z\"");
  return std::regex_replace(text, time_member, "T");
}
