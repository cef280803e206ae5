#include <gtest/gtest.h>

#include <string>

#include "app/console.h"
#include "app/json_events.h"
#include "app/version.h"
#include "event_times.h"
#include "watch/token_report.h"

namespace {

std::string finished(JsonLine& line) {
  return without_times(json_finish(line));
}

TEST(Events, StartEndAndErrorCarryTheirMembers) {
  JsonLine line;
  build_start_event(line, "C:\\P11\\k7.dll", 2000, false, true);
  EXPECT_EQ(finished(line), std::string("{\"event\":\"start\",T,\"version\":\"") + program_version() +
                                "\",\"build\":\"" + program_build() +
                                "\",\"module\":\"C:\\\\P11\\\\k7.dll\",\"interval_ms\":2000,\"once\":false,"
                                "\"pin_given\":true}");
  build_end_event(line, "interrupt");
  EXPECT_EQ(finished(line), "{\"event\":\"end\",T,\"reason\":\"interrupt\"}");
  event_begin_error(line, "memory", "Memory allocation failed");
  EXPECT_EQ(finished(line), "{\"event\":\"error\",T,\"kind\":\"memory\",\"message\":\"Memory allocation failed\"}");
}

TEST(Events, IdentityIsCleanedAsTheTextShowsItAndNullWhenUnknown) {
  CleanedIdentity identity{};
  EXPECT_EQ(clean_token_field(reinterpret_cast<const unsigned char*>("  a\"b\\\tc\x01  "), 12, identity.label), 6u);
  EXPECT_STREQ(identity.label, "a\"b\\ c");
  JsonLine line;
  json_begin(line);
  json_add_identity(line, 4, identity);
  EXPECT_EQ(finished(line),
            "{\"slot\":4,\"label\":null,\"manufacturer\":null,\"model\":null,\"serial\":null,\"firmware\":null,"
            "\"uri\":null}");
  identity.known = true;
  json_begin(line);
  json_add_identity(line, 4, identity);
  EXPECT_EQ(finished(line),
            "{\"slot\":4,\"label\":\"a\\\"b\\\\ c\",\"manufacturer\":\"\",\"model\":\"\",\"serial\":\"\","
            "\"firmware\":\"\",\"uri\":\"\"}");
}

}  // namespace
