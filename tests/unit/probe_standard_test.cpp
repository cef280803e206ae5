// Tokens whose own OAEP round trip works but not as the standard says: the
// fake's three quirks, and what the probe makes of each, variant by variant,
// in the text verdict and in the JSON.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/json_events.h"
#include "app/json_line.h"
#include "app/token_words.h"
#include "joined_pieces.h"
#include "fake_module.h"
#include "probe/oaep_report.h"
#include "watch/run_context.h"

namespace {

constexpr CK_SLOT_ID slot = 4;

std::string variants_json(const OaepAssessment& assessment) {
  JsonLine line;
  json_begin(line);
  json_add_oaep(line, assessment);
  const std::string object = json_finish(line);
  const std::size_t from = object.find("\"variants\":");
  const std::size_t to = object.find(']', from);
  return from == std::string::npos || to == std::string::npos ? object : object.substr(from, to + 1 - from);
}

// One variant's JSON object as the probe writes it.
std::string variant(const char* hash, const char* status, const char* road, const char* decrypts,
                    const char* encrypts) {
  std::string text = std::string("{\"hash\":\"") + hash + "\",\"status\":\"" + status + "\",\"rv\":0,\"rv_name\":\"CKR_OK\"";
  if (road != nullptr) {
    text += std::string(",\"road\":\"") + road + "\"";
  }
  return text + ",\"decrypts_standard\":" + decrypts + ",\"encrypts_standard\":" + encrypts + "}";
}

std::string refused_sha1() {
  return "{\"hash\":\"SHA-1\",\"status\":\"unsupported\",\"rv\":112,\"rv_name\":null,"
         "\"decrypts_standard\":null,\"decrypts_standard_not_run\":\"no-round-trip\","
         "\"encrypts_standard\":null,\"encrypts_standard_not_run\":\"no-round-trip\"}";
}

std::string sha1_passes() { return variant("SHA-1", "supported", "single-part", "true", "true"); }

struct QuirkCase {
  const char* name;
  std::function<void()> set_up;
  const char* verdict;
  std::string variants;
};

// Probes a fresh fake set up by the case, and compares the verdict and the
// variants' JSON; the token must be left as it was found.
void expect_outcomes(const QuirkCase& c) {
  SCOPED_TRACE(c.name);
  fake_reset();
  RunContext run;
  CryptokiFunctions functions{};
  fake_fill_functions(functions);
  c.set_up();
  OaepAssessment assessment{};
  assess_oaep_support(functions, probe_context(run), slot, "4711", fake_everyday_token_flags, assessment);
  PieceTexts texts;
  EXPECT_EQ(joined(oaep_verdict_words(assessment.verdict, texts)), c.verdict);
  EXPECT_EQ(variants_json(assessment), c.variants);
  std::string why;
  EXPECT_TRUE(fake_probe_invariants_hold(why)) << why;
}

TEST(ProbeAgainstTheStandard, TheFakesQuirksVariantByVariant) {
  const auto sha1_always = [] { fake_module().oaep_sha1_always = true; };
  const auto mask_sha1 = [] { fake_module().decrypt_mask_sha1 = true; };
  const auto lenient = [] { fake_module().encrypt_sha1_lenient = true; };
  const auto refuse_sha1 = [] { fake_module().oaep[0].encrypt_init_rv = CKR_MECHANISM_INVALID; };
  const QuirkCase cases[] = {
      {"a module that keeps to the standard", [] {}, "Supported",
       "\"variants\":[" + sha1_passes() + "," + variant("SHA-256", "supported", "single-part", "true", "true") + "," +
           variant("SHA-512", "supported", "single-part", "true", "true") + "]"},
      // SHA-1 with MGF1-SHA1 whatever it is asked: our SHA-256 and SHA-512
      // ciphertexts fail, and its own ciphertexts are SHA-1 blocks.
      {"SHA-1 always", sha1_always, "Supported",
       "\"variants\":[" + sha1_passes() + "," + variant("SHA-256", "nonstandard", nullptr, "false", "false") + "," +
           variant("SHA-512", "nonstandard", nullptr, "false", "false") + "]"},
      {"SHA-1 always, SHA-1 refused", [=] { sha1_always(); refuse_sha1(); },
       "nonstandard (round trip works, but not as the standard says)",
       "\"variants\":[" + refused_sha1() + "," + variant("SHA-256", "nonstandard", nullptr, "false", "false") +
           "," + variant("SHA-512", "nonstandard", nullptr, "false", "false") + "]"},
      // Encrypts as asked, decrypts our ciphertexts with MGF1-SHA1.
      {"mask always SHA-1 on decryption", mask_sha1, "Supported",
       "\"variants\":[" + sha1_passes() + "," + variant("SHA-256", "nonstandard", nullptr, "false", "true") + "," +
           variant("SHA-512", "nonstandard", nullptr, "false", "true") + "]"},
      {"mask always SHA-1 on decryption, SHA-1 refused", [=] { mask_sha1(); refuse_sha1(); },
       "nonstandard (round trip works, but not as the standard says)",
       "\"variants\":[" + refused_sha1() + "," + variant("SHA-256", "nonstandard", nullptr, "false", "true") +
           "," + variant("SHA-512", "nonstandard", nullptr, "false", "true") + "]"},
      // Encrypts with SHA-1 whatever it is asked, decrypts either form: it
      // decrypts our ciphertexts correctly, only its own are off the
      // standard, and that alone makes the variant nonstandard.
      {"SHA-1 always on encryption, lenient decryption", lenient, "Supported",
       "\"variants\":[" + sha1_passes() + "," + variant("SHA-256", "nonstandard", nullptr, "true", "false") + "," +
           variant("SHA-512", "nonstandard", nullptr, "true", "false") + "]"},
      {"SHA-1 always on encryption, lenient decryption, SHA-1 refused", [=] { lenient(); refuse_sha1(); },
       "nonstandard (round trip works, but not as the standard says)",
       "\"variants\":[" + refused_sha1() + "," + variant("SHA-256", "nonstandard", nullptr, "true", "false") +
           "," + variant("SHA-512", "nonstandard", nullptr, "true", "false") + "]"},
  };
  for (const QuirkCase& c : cases) {
    expect_outcomes(c);
  }
}

}  // namespace

namespace {

// A stored key pair whose public key the case may change; none is generated.
FakeKeyPair stored_pair() {
  fake_module().generate_rvs = {0x54, 0x54, 0x54};
  return fake_add_rsa_key_pair(2048, FakeBytes{7});
}

// A check that cannot start leaves the round trip to decide, and says why.
TEST(ProbeAgainstTheStandard, ChecksThatCannotStartAreNotRun) {
  const auto both = [](const char* decrypts, const char* encrypts) {
    std::string text;
    for (const char* hash : {"SHA-1", "SHA-256", "SHA-512"}) {
      text += (text.empty() ? "" : ",") + variant(hash, "supported", "single-part", decrypts, encrypts);
    }
    return "\"variants\":[" + text + "]";
  };
  const QuirkCase cases[] = {
      {"no CKA_PUBLIC_EXPONENT", [] { fake_object(stored_pair().public_key)->attributes.erase(CKA_PUBLIC_EXPONENT); },
       "Supported", both("null,\"decrypts_standard_not_run\":\"no-modulus-or-exponent\"", "true")},
      {"an exponent that changes length between size query and read",
       [] { fake_object(stored_pair().public_key)->quirks[CKA_PUBLIC_EXPONENT].size_query_length = 4; }, "Supported",
       both("null,\"decrypts_standard_not_run\":\"no-modulus-or-exponent\"", "true")},
      {"an even exponent",
       [] { fake_object(stored_pair().public_key)->attributes[CKA_PUBLIC_EXPONENT] = FakeBytes{0x01, 0x00, 0x02}; },
       "Supported", both("null,\"decrypts_standard_not_run\":\"no-modulus-or-exponent\"", "true")},
      {"raw RSA refused",
       [] {
         for (FakeOaepVariant& oaep : fake_module().oaep) oaep.raw_init_rv = CKR_MECHANISM_INVALID;
       },
       "Supported", both("true", "null,\"encrypts_standard_not_run\":\"raw-refused\"")},
  };
  for (const QuirkCase& c : cases) {
    expect_outcomes(c);
  }
}

}  // namespace
