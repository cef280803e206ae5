#include <gtest/gtest.h>

#include <string>

#include "app/json_line.h"
#include "cryptoki/cryptoki.h"
#include "probe/oaep_report.h"
#include "probe/probe_result.h"

namespace {

struct Variant {
  VariantStatus status;
  CK_RV rv;
};

ProbeResult probe_of(Variant sha1, Variant sha256, Variant sha512) {
  ProbeResult result;
  init_probe_result(result);
  const Variant variants[] = {sha1, sha256, sha512};
  for (int index = 0; index < oaep_variant_count; ++index) {
    result.status[index] = variants[index].status;
    result.rv[index] = variants[index].rv;
  }
  return result;
}

constexpr Variant supported{VARIANT_SUPPORTED, CKR_OK};
constexpr Variant refused{VARIANT_UNSUPPORTED, CKR_MECHANISM_INVALID};
constexpr Variant refused_parameters{VARIANT_UNSUPPORTED, CKR_MECHANISM_PARAM_INVALID};

TEST(OaepVerdict, FollowsTheRulesOverEveryMixOfOutcomes) {
  const struct {
    const char* what;
    ProbeResult probe;
    OaepVerdictKind kind;
    CK_RV rv;
    const char* text;
  } cases[] = {
      {"any variant passed wins over failures",
       probe_of({VARIANT_DECRYPT_FAILED, CKR_DEVICE_ERROR}, refused, supported), OAEP_SUPPORTED, CKR_OK, "Supported"},
      {"all passed", probe_of(supported, supported, supported), OAEP_SUPPORTED, CKR_OK, "Supported"},
      {"a raw pass counts", probe_of(refused, supported, {VARIANT_RAW_MISMATCH, CKR_OK}), OAEP_SUPPORTED, CKR_OK,
       "Supported"},
      {"every mechanism refused", probe_of(refused, refused_parameters, refused), OAEP_NOT_SUPPORTED, CKR_OK,
       "Not Support"},
      {"the first failing variant decides, not the last",
       probe_of(refused, {VARIANT_ENCRYPT_FAILED, CKR_ARGUMENTS_BAD}, {VARIANT_DECRYPT_FAILED, CKR_DEVICE_ERROR}),
       OAEP_PROBE_ERROR, CKR_ARGUMENTS_BAD, "probe error (0x00000007)"},
      {"a failure before any refusal decides",
       probe_of({VARIANT_DECRYPT_FAILED, CKR_TOKEN_NOT_RECOGNIZED}, refused, {VARIANT_ENCRYPT_FAILED, CKR_DEVICE_MEMORY}),
       OAEP_PROBE_ERROR, CKR_TOKEN_NOT_RECOGNIZED, "probe error (0x000000E1 (=CKR_TOKEN_NOT_RECOGNIZED))"},
      {"refusals mixed with one failure", probe_of(refused, refused, {VARIANT_RAW_UNCHECKED, CKR_OK}),
       OAEP_PROBE_ERROR, CKR_OK, "probe error (0x00000000 (=CKR_OK))"},
      {"a login refused stops every variant",
       probe_of({VARIANT_LOGIN_FAILED, CKR_PIN_INCORRECT}, {VARIANT_LOGIN_FAILED, CKR_PIN_INCORRECT},
                {VARIANT_LOGIN_FAILED, CKR_PIN_INCORRECT}),
       OAEP_PROBE_ERROR, CKR_PIN_INCORRECT, "probe error (0x000000A0)"},
      {"nothing run", probe_of({VARIANT_NOT_RUN, CKR_DEVICE_REMOVED}, {VARIANT_NOT_RUN, CKR_DEVICE_REMOVED},
                               {VARIANT_NOT_RUN, CKR_DEVICE_REMOVED}),
       OAEP_PROBE_ERROR, CKR_DEVICE_REMOVED, "probe error (0x00000032 (=CKR_DEVICE_REMOVED))"},
      {"a vendor value", probe_of({VARIANT_NO_KEY_PAIR, 0x80000123UL}, refused, refused), OAEP_PROBE_ERROR,
       0x80000123UL, "probe error (0x80000123 (=CKR_VENDOR_DEFINED))"},
  };
  for (const auto& c : cases) {
    const OaepVerdict verdict = decide_verdict(c.probe);
    EXPECT_EQ(verdict.kind, c.kind) << c.what;
    EXPECT_EQ(verdict.rv, c.rv) << c.what;
    EXPECT_STREQ(verdict.text, c.text) << c.what;
  }
}

std::string oaep_object(const OaepAssessment& assessment) {
  JsonLine line;
  json_begin(line);
  json_add_oaep(line, assessment);
  return json_finish(line);
}

TEST(OaepJson, ShowsEachVariantWithItsStatusValueAndRoad) {
  OaepAssessment assessment{};
  assessment.source = OAEP_SOURCE_PROBE;
  assessment.probe = probe_of(supported, {VARIANT_ENCRYPT_FAILED, CKR_ARGUMENTS_BAD}, supported);
  assessment.probe.road[0] = ROAD_RAW_CHECK;
  assessment.probe.road[2] = ROAD_MULTI_PART;
  assessment.probe.demo_variant = 0;
  assessment.probe.demo_length = 256;
  assessment.verdict = decide_verdict(assessment.probe);
  EXPECT_EQ(oaep_object(assessment),
            "{\"oaep\":{\"verdict\":\"Supported\",\"source\":\"probe\",\"variants\":["
            "{\"hash\":\"SHA-1\",\"status\":\"supported\",\"rv\":0,\"rv_name\":\"CKR_OK\",\"road\":\"raw-check\"},"
            "{\"hash\":\"SHA-256\",\"status\":\"encrypt-failed\",\"rv\":7,\"rv_name\":null},"
            "{\"hash\":\"SHA-512\",\"status\":\"supported\",\"rv\":0,\"rv_name\":\"CKR_OK\",\"road\":\"multi-part\"}"
            "],\"demo_ciphertext_length\":256}}");

  assessment.source = OAEP_SOURCE_MECHANISM_LIST;
  assessment.verdict = OaepVerdict{OAEP_UNKNOWN, CKR_OK, "unknown (mechanism list unavailable)"};
  EXPECT_EQ(oaep_object(assessment),
            "{\"oaep\":{\"verdict\":\"unknown (mechanism list unavailable)\",\"source\":\"mechanism-list\"}}");
}

TEST(OaepJson, NamesEveryStatus) {
  const struct {
    VariantStatus status;
    const char* word;
  } cases[] = {
      {VARIANT_SUPPORTED, "supported"},         {VARIANT_UNSUPPORTED, "unsupported"},
      {VARIANT_ENCRYPT_FAILED, "encrypt-failed"}, {VARIANT_DECRYPT_FAILED, "decrypt-failed"},
      {VARIANT_RAW_MISMATCH, "raw-mismatch"},   {VARIANT_RAW_UNCHECKED, "raw-unchecked"},
      {VARIANT_NO_KEY_PAIR, "no-key-pair"},     {VARIANT_NO_PUBLIC_KEY, "no-public-key"},
      {VARIANT_LOGIN_FAILED, "login-failed"},   {VARIANT_NOT_RUN, "not-run"},
      {42, "unknown"},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(variant_status_word(c.status), c.word);
  }
}

}  // namespace
