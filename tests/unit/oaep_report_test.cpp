#include <gtest/gtest.h>

#include <string>

#include "app/json_events.h"
#include "app/json_line.h"
#include "app/text_reporter.h"
#include "app/token_words.h"
#include "joined_pieces.h"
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

constexpr Variant supported{VariantStatus::supported, CKR_OK};
constexpr Variant refused{VariantStatus::unsupported, CKR_MECHANISM_INVALID};
constexpr Variant refused_parameters{VariantStatus::unsupported, CKR_MECHANISM_PARAM_INVALID};

TEST(OaepVerdict, FollowsTheRulesOverEveryMixOfOutcomes) {
  const struct {
    const char* what;
    ProbeResult probe;
    OaepVerdictKind kind;
    CK_RV rv;
    const char* text;
  } cases[] = {
      {"any variant passed wins over failures",
       probe_of({VariantStatus::decrypt_failed, CKR_DEVICE_ERROR}, refused, supported), OaepVerdictKind::supported, CKR_OK, "Supported"},
      {"all passed", probe_of(supported, supported, supported), OaepVerdictKind::supported, CKR_OK, "Supported"},
      {"a raw pass counts", probe_of(refused, supported, {VariantStatus::raw_mismatch, CKR_OK}), OaepVerdictKind::supported, CKR_OK,
       "Supported"},
      {"every mechanism refused", probe_of(refused, refused_parameters, refused), OaepVerdictKind::not_supported, CKR_OK,
       "Not Support"},
      {"the first failing variant decides, not the last",
       probe_of(refused, {VariantStatus::encrypt_failed, CKR_ARGUMENTS_BAD}, {VariantStatus::decrypt_failed, CKR_DEVICE_ERROR}),
       OaepVerdictKind::probe_error, CKR_ARGUMENTS_BAD, "probe error (0x00000007)"},
      {"a failure before any refusal decides",
       probe_of({VariantStatus::decrypt_failed, CKR_TOKEN_NOT_RECOGNIZED}, refused, {VariantStatus::encrypt_failed, CKR_DEVICE_MEMORY}),
       OaepVerdictKind::probe_error, CKR_TOKEN_NOT_RECOGNIZED, "probe error (0x000000E1 (=CKR_TOKEN_NOT_RECOGNIZED))"},
      {"refusals mixed with one failure", probe_of(refused, refused, {VariantStatus::raw_unchecked, CKR_OK}),
       OaepVerdictKind::probe_error, CKR_OK, "probe error (0x00000000 (=CKR_OK))"},
      {"a login refused stops every variant",
       probe_of({VariantStatus::login_failed, CKR_PIN_INCORRECT}, {VariantStatus::login_failed, CKR_PIN_INCORRECT},
                {VariantStatus::login_failed, CKR_PIN_INCORRECT}),
       OaepVerdictKind::probe_error, CKR_PIN_INCORRECT, "probe error (0x000000A0)"},
      {"nothing run", probe_of({VariantStatus::not_run, CKR_DEVICE_REMOVED}, {VariantStatus::not_run, CKR_DEVICE_REMOVED},
                               {VariantStatus::not_run, CKR_DEVICE_REMOVED}),
       OaepVerdictKind::probe_error, CKR_DEVICE_REMOVED, "probe error (0x00000032 (=CKR_DEVICE_REMOVED))"},
      {"a variant off the standard and none passed: the tool's own finding, whatever failed first",
       probe_of({VariantStatus::encrypt_failed, CKR_ARGUMENTS_BAD}, {VariantStatus::nonstandard, CKR_OK}, refused),
       OaepVerdictKind::nonstandard, CKR_OK, "nonstandard (round trip works, but not as the standard says)"},
      {"a variant off the standard does not hide one that passed",
       probe_of({VariantStatus::nonstandard, CKR_OK}, supported, refused), OaepVerdictKind::supported, CKR_OK, "Supported"},
      {"a key too large to try decides as the first failure, with no module value",
       probe_of(refused, {VariantStatus::key_too_large, CKR_OK}, {VariantStatus::decrypt_failed, CKR_DEVICE_ERROR}),
       OaepVerdictKind::key_too_large, CKR_OK, "key over 4096 bits: not probed"},
      {"a key too large after a failure leaves the failure's value",
       probe_of({VariantStatus::decrypt_failed, CKR_DEVICE_ERROR}, {VariantStatus::key_too_large, CKR_OK}, refused),
       OaepVerdictKind::probe_error, CKR_DEVICE_ERROR, "probe error (0x00000030 (=CKR_DEVICE_ERROR))"},
      {"a vendor value", probe_of({VariantStatus::no_key_pair, 0x80000123UL}, refused, refused), OaepVerdictKind::probe_error,
       0x80000123UL, "probe error (0x80000123 (=CKR_VENDOR_DEFINED))"},
  };
  for (const auto& c : cases) {
    const OaepVerdict verdict = decide_verdict(c.probe);
    EXPECT_EQ(verdict.kind, c.kind) << c.what;
    EXPECT_EQ(verdict.rv, c.rv) << c.what;
    PieceTexts texts;
    EXPECT_EQ(joined(oaep_verdict_words(verdict, texts)), c.text) << c.what;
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
  assessment.source = OaepSource::probe;
  assessment.probe = probe_of(supported, {VariantStatus::encrypt_failed, CKR_ARGUMENTS_BAD}, supported);
  assessment.probe.road[0] = VariantRoad::raw_check;
  assessment.probe.road[2] = VariantRoad::multi_part;
  assessment.probe.encrypts_standard[0] = StandardCheck::passed;
  assessment.probe.decrypts_standard[0] = StandardCheck::no_oaep_decryption;
  assessment.probe.encrypts_standard[2] = StandardCheck::raw_refused;
  assessment.probe.decrypts_standard[2] = StandardCheck::passed;
  assessment.probe.demo_variant = 0;
  assessment.probe.demo_length = 256;
  assessment.verdict = decide_verdict(assessment.probe);
  EXPECT_EQ(oaep_object(assessment),
            "{\"oaep\":{\"verdict\":\"Supported\",\"source\":\"probe\",\"variants\":["
            "{\"hash\":\"SHA-1\",\"status\":\"supported\",\"rv\":0,\"rv_name\":\"CKR_OK\",\"road\":\"raw-check\","
            "\"decrypts_standard\":null,\"decrypts_standard_not_run\":\"no-oaep-decryption\",\"encrypts_standard\":true},"
            "{\"hash\":\"SHA-256\",\"status\":\"encrypt-failed\",\"rv\":7,\"rv_name\":null,"
            "\"decrypts_standard\":null,\"decrypts_standard_not_run\":\"no-round-trip\","
            "\"encrypts_standard\":null,\"encrypts_standard_not_run\":\"no-round-trip\"},"
            "{\"hash\":\"SHA-512\",\"status\":\"supported\",\"rv\":0,\"rv_name\":\"CKR_OK\",\"road\":\"multi-part\","
            "\"decrypts_standard\":true,\"encrypts_standard\":null,\"encrypts_standard_not_run\":\"raw-refused\"}"
            "],\"demo_ciphertext_length\":256}}");

  assessment.source = OaepSource::mechanism_list;
  assessment.verdict = OaepVerdict{OaepVerdictKind::unknown, CKR_OK, PinWithheld::no};
  EXPECT_EQ(oaep_object(assessment),
            "{\"oaep\":{\"verdict\":\"unknown (mechanism list unavailable)\",\"source\":\"mechanism-list\"}}");
}

ProbeResult withheld_probe(PinWithheld reason, CK_RV earlier_refusal = CKR_OK) {
  ProbeResult result = probe_of({VariantStatus::pin_withheld, CKR_OK}, {VariantStatus::pin_withheld, CKR_OK},
                                {VariantStatus::pin_withheld, CKR_OK});
  result.pin_withheld = reason;
  result.earlier_refusal = earlier_refusal;
  return result;
}

// A variant the probe never came to: no check ran.
std::string untried(const char* hash, const char* status, const std::string& rv) {
  return std::string("{\"hash\":\"") + hash + "\",\"status\":\"" + status + "\"" + rv +
         ",\"decrypts_standard\":null,\"decrypts_standard_not_run\":\"no-round-trip\","
         "\"encrypts_standard\":null,\"encrypts_standard_not_run\":\"no-round-trip\"}";
}

std::string withheld_variants() {
  return "\"variants\":[" + untried("SHA-1", "pin-withheld", "") + "," + untried("SHA-256", "pin-withheld", "") +
         "," + untried("SHA-512", "pin-withheld", "") + "]";
}

// Every verdict line the probe can give, as the text mode shows it after
// "OAEP Algorithm" and as the JSON "oaep" object holds it. The tool's own
// judgements show no value a module did not return: no "rv" for a variant
// whose PIN was withheld, none for the verdict of a token off the standard.
TEST(OaepVerdict, EveryLineInWordsAndInJson) {
  const struct {
    const char* what;
    ProbeResult probe;
    const char* words;
    std::string json;  // the "oaep" object after "source"
  } cases[] = {
      {"a variant passed", probe_of(supported, refused, refused), "Supported", ""},
      {"every mechanism refused", probe_of(refused, refused, refused_parameters), "Not Support", ""},
      {"a module's answer stopped the probe",
       probe_of({VariantStatus::login_failed, CKR_PIN_INCORRECT}, {VariantStatus::login_failed, CKR_PIN_INCORRECT},
                {VariantStatus::login_failed, CKR_PIN_INCORRECT}),
       "probe error (0x000000A0)",
       "\"variants\":[" + untried("SHA-1", "login-failed", ",\"rv\":160,\"rv_name\":null") + "," +
           untried("SHA-256", "login-failed", ",\"rv\":160,\"rv_name\":null") + "," +
           untried("SHA-512", "login-failed", ",\"rv\":160,\"rv_name\":null") + "]"},
      {"off the standard, none passed",
       probe_of({VariantStatus::encrypt_failed, CKR_ARGUMENTS_BAD}, {VariantStatus::nonstandard, CKR_OK}, refused),
       "nonstandard (round trip works, but not as the standard says)",
       "\"variants\":[" + untried("SHA-1", "encrypt-failed", ",\"rv\":7,\"rv_name\":null") + "," +
           untried("SHA-256", "nonstandard", ",\"rv\":0,\"rv_name\":\"CKR_OK\"") + "," +
           untried("SHA-512", "unsupported", ",\"rv\":112,\"rv_name\":null") + "]"},
      {"keys too large to try",
       probe_of({VariantStatus::key_too_large, CKR_OK}, {VariantStatus::key_too_large, CKR_OK}, refused),
       "key over 4096 bits: not probed",
       "\"variants\":[" + untried("SHA-1", "key-too-large", "") + "," + untried("SHA-256", "key-too-large", "") +
           "," + untried("SHA-512", "unsupported", ",\"rv\":112,\"rv_name\":null") + "]"},
      {"the user PIN locked", withheld_probe(PinWithheld::locked), "user PIN locked: not probed",
       "\"pin_withheld\":{\"reason\":\"user-pin-locked\"}," + withheld_variants()},
      {"the user PIN on its final try", withheld_probe(PinWithheld::final_try),
       "user PIN on its final try: not probed",
       "\"pin_withheld\":{\"reason\":\"user-pin-final-try\"}," + withheld_variants()},
      {"refused before, with the token's answer then", withheld_probe(PinWithheld::refused_before, CKR_PIN_LEN_RANGE),
       "PIN refused earlier in this run (0x000000A2): not probed",
       "\"pin_withheld\":{\"reason\":\"refused-before\",\"rv\":162,\"rv_name\":null}," + withheld_variants()},
      {"the list of refusals full", withheld_probe(PinWithheld::refusals_full),
       "PIN refused by 64 tokens already: not probed",
       "\"pin_withheld\":{\"reason\":\"refusals-full\",\"limit\":64}," + withheld_variants()},
      // The longest rv text there is, whole in both forms.
      {"a probe stopped by the answer with the longest name",
       probe_of({VariantStatus::login_failed, CKR_CRYPTOKI_ALREADY_INITIALIZED}, refused, refused),
       "probe error (0x00000191 (=CKR_CRYPTOKI_ALREADY_INITIALIZED))", ""},
      {"refused before with the answer with the longest name",
       withheld_probe(PinWithheld::refused_before, CKR_CRYPTOKI_ALREADY_INITIALIZED),
       "PIN refused earlier in this run (0x00000191 (=CKR_CRYPTOKI_ALREADY_INITIALIZED)): not probed",
       "\"pin_withheld\":{\"reason\":\"refused-before\",\"rv\":401,"
       "\"rv_name\":\"CKR_CRYPTOKI_ALREADY_INITIALIZED\"}," + withheld_variants()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OaepAssessment assessment{};
    assessment.source = OaepSource::probe;
    assessment.probe = c.probe;
    assessment.verdict = decide_verdict(c.probe);
    PieceTexts texts;
    EXPECT_EQ(joined(oaep_verdict_words(assessment.verdict, texts)), c.words);
    const CleanedIdentity identity{};
    const TokenDetails details{};
    const PlatformUtcTime seen{};
    testing::internal::CaptureStdout();
    report_event(text_reporter(), OaepResult{1, identity, details, assessment, seen, 0});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string("\n  OAEP Algorithm   ") + c.words + "\n\n");
    const std::string object = oaep_object(assessment);
    EXPECT_EQ(object.rfind(std::string("{\"oaep\":{\"verdict\":\"") + c.words + "\",\"source\":\"probe\",", 0), 0u)
        << object;
    if (!c.json.empty()) {
      EXPECT_NE(object.find(",\"source\":\"probe\"," + c.json + "}}"), std::string::npos) << object;
    }
  }
}

TEST(OaepVerdict, WordsOfTheOtherSources) {
  const struct {
    OaepVerdict verdict;
    const char* words;
  } cases[] = {
      {{OaepVerdictKind::supported, CKR_OK, PinWithheld::no}, "Supported"},
      {{OaepVerdictKind::not_supported, CKR_OK, PinWithheld::no}, "Not Support"},
      {{OaepVerdictKind::unknown, CKR_OK, PinWithheld::no}, "unknown (mechanism list unavailable)"},
      {{OaepVerdictKind::not_initialized, CKR_OK, PinWithheld::no}, "token not initialised: not probed"},
  };
  for (const auto& c : cases) {
    PieceTexts texts;
    EXPECT_EQ(joined(oaep_verdict_words(c.verdict, texts)), c.words);
  }
}

TEST(OaepJson, NamesEveryStatus) {
  const struct {
    VariantStatus status;
    const char* word;
  } cases[] = {
      {VariantStatus::supported, "supported"},         {VariantStatus::unsupported, "unsupported"},
      {VariantStatus::encrypt_failed, "encrypt-failed"}, {VariantStatus::decrypt_failed, "decrypt-failed"},
      {VariantStatus::raw_mismatch, "raw-mismatch"},   {VariantStatus::raw_unchecked, "raw-unchecked"},
      {VariantStatus::no_key_pair, "no-key-pair"},     {VariantStatus::no_public_key, "no-public-key"},
      {VariantStatus::login_failed, "login-failed"},   {VariantStatus::not_run, "not-run"},
      {VariantStatus::nonstandard, "nonstandard"},     {VariantStatus::pin_withheld, "pin-withheld"},
      {VariantStatus::key_too_large, "key-too-large"},
      {static_cast<VariantStatus>(42), "unknown"},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(variant_status_word(c.status), c.word);
  }
}

TEST(OaepJson, NamesWhyACheckDidNotRun) {
  const struct {
    StandardCheck check;
    const char* word;
  } cases[] = {
      {StandardCheck::passed, nullptr},
      {StandardCheck::failed, nullptr},
      {StandardCheck::no_round_trip, "no-round-trip"},
      {StandardCheck::no_key_values, "no-modulus-or-exponent"},
      {StandardCheck::raw_refused, "raw-refused"},
      {StandardCheck::no_oaep_decryption, "no-oaep-decryption"},
      {StandardCheck::no_digest, "digest-self-test-failed"},
      {StandardCheck::no_resources, "no-resources"},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(check_not_run_word(c.check), c.word);
  }
}

}  // namespace
