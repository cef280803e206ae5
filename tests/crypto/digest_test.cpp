// SHA-1, SHA-256 and SHA-512 against the NIST CAVP short-message vectors
// and known answers across the block boundaries, the padding layout,
// over-length calls and the self test.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "crypto/one_shot_digest.h"
#include "crypto/sha1.h"
#include "crypto/sha256.h"
#include "crypto/sha512.h"
#include "test_support.h"

namespace {

struct CavpRecord {
  Bytes message;
  Bytes digest;
};

// Reads the Len / Msg / MD records of a CAVP .rsp file. The length in bits
// decides how much of Msg is the message: for Len = 0 the file still
// writes "Msg = 00".
std::vector<CavpRecord> read_cavp(const std::string& path) {
  std::vector<CavpRecord> records;
  std::ifstream file(path);
  std::string line;
  std::size_t bits = 0;
  Bytes message;
  while (std::getline(file, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream fields(line);
    std::string key, equals, value;
    if (!(fields >> key >> equals >> value) || equals != "=") continue;
    if (key == "Len") {
      bits = std::stoul(value);
    } else if (key == "Msg") {
      message = from_hex(value);
      message.resize(bits / 8);
    } else if (key == "MD") {
      records.push_back({message, from_hex(value)});
    }
  }
  return records;
}

void expect_every_split(const DigestKind& kind, const Bytes& message, const Bytes& expected) {
  for (std::uint32_t split = 0; split <= message.size(); ++split) {
    ASSERT_EQ(to_hex(digest_of(kind, message, split)), to_hex(expected))
        << kind.name << ", " << message.size() << " bytes split at " << split;
  }
}

struct CavpFile {
  const DigestKind* kind;
  const char* file;
  std::size_t records;  // messages of 0 to records - 1 bytes
};

class CavpVectors : public testing::TestWithParam<CavpFile> {};

TEST_P(CavpVectors, EveryRecordWholeAndSplitAtEveryOffset) {
  const auto records = read_cavp(vector_path(GetParam().file));
  // One record for each message length: a short read is a broken file.
  ASSERT_EQ(records.size(), GetParam().records) << vector_path(GetParam().file);
  EXPECT_TRUE(records.front().message.empty());
  for (const auto& record : records) {
    expect_every_split(*GetParam().kind, record.message, record.digest);
  }
}

INSTANTIATE_TEST_SUITE_P(Nist, CavpVectors,
                         testing::Values(CavpFile{&sha1_kind, "SHA1ShortMsg.rsp", 65},
                                         CavpFile{&sha256_kind, "SHA256ShortMsg.rsp", 65},
                                         CavpFile{&sha512_kind, "SHA512ShortMsg.rsp", 129}));

// Lengths on both sides of each step in the block count, up to the largest
// input; digests of pattern_message taken with Python's hashlib.
struct KnownAnswer {
  std::uint32_t length;
  const char* sha1;
  const char* sha256;
};

constexpr KnownAnswer known_answers[] = {
    {55, "04bb34aef4880b625e6b1564a014abd25fc02bfe", "16fa57a0a3423a715d594516339f36189d6b5f93754a9714fef202616a9fabfe"},
    {56, "83b9fcb6d3e3b20f376ab989a1b6353bcc6c0f44", "c37b44e5f1b18554b36966f4f8e08bfbf3164c4b6c10374d12d89850892073c5"},
    {119, "6839d6c27f22ed884ac43ae6bd3bfcee9e04b938",
     "a3ed307b730fa77c07531300c6e4a282330011d4d4caf6bb7b63ae05950f4b66"},
    {120, "8c40517a14ab8b78fd4b8958f4e31254a34c3fb0",
     "8e3b15d9fea7472655aa069620b7f8c2e55ee1499f763200a7515fe826e99d20"},
    {439, "4a2a9e17ece0151c997a855f4017fed18b28fee3",
     "2fbcdbc83e7f5a2813487a944b282ac247080384d683596f4dd31d8d4e11eef3"},
    {440, "52b1bb76c57c918ce1935f2e27a922e8c43312e8",
     "deede9bb94c4dbf6a9cde60a4f57762d383abdfeed779b3bc55ff263f8bf273d"},
    {503, "d96f13f6b4dab36c73237c30e0a9843b793df964",
     "200c557a4a855edd813c2e6f329c171148617bca12b7332feea057dd6e74d745"},
};

TEST(Digests, KnownAnswersAcrossBlockBoundaries) {
  for (const auto& answer : known_answers) {
    const Bytes message = pattern_message(answer.length);
    expect_every_split(sha1_kind, message, from_hex(answer.sha1));
    expect_every_split(sha256_kind, message, from_hex(answer.sha256));
  }
}

// SHA-512's 128-byte blocks and 16-byte length field step elsewhere: one
// block for 0 to 111 bytes, two for 112 to 239, ..., five for 496 to 503.
struct Sha512Answer {
  std::uint32_t length;
  const char* sha512;
};

constexpr Sha512Answer sha512_answers[] = {
    {111, "3dfde1184fd99f233f98be4250f4edb9b535157909b668334370742204d97e047f1fd6a74bb5ba447f337286f421d9af957811f7ef62a458771457da126cb65e"},
    {112, "acc96c509e6d01787330a4c6a241e2cda9dcc2529dbe4288dbbcc3812133233c4698831127cf6ed0b333632b22715a5ce53a0a1002a684367b71c98aa6d1d900"},
    {239, "d5e023834c68aeb6e8eef9619ed5fb6fd8b3df796b49d18dce5f6fae76f3f6cae8ddf055611c4031bf5fe6aa68708360f5de1fe69a77055eb55612c5509d5e19"},
    {240, "67b19552bd96d84b251b262b7eef6fe73b2fdeabc4a4a0e4de2c8c621ee395729b3877c85c2b0fa79e379ca718f1a00d7508d8a5c04967fe240d4608edf05c10"},
    {367, "ff807f15b5eedc73a63a49df8af5cfa9a7605c7f6d9e5559408a9e59dbcaf530007d0656c5b7ae4b8474d44f23c92bfed9c18211028f1e273948f61e2daa4bdc"},
    {368, "74ff5914f64b1907ffe8949e5acf5f112828f75b8990415b12a27cdd1e0873f759446ce3ca0a86869574c6545a37d0080ae5a37d6ba31fc9d5ee53e988d39d8f"},
    {495, "94c696d7831d862d573bca733e98266e79e4e9b01a01d00437bb263cfa4e2bf26155f59207fc248b9a36135e6ae3c47a450233052c17ba9e30bdd092215b3102"},
    {496, "40c260de58d124415992df795fe3fdf312ddc8d3a66803f78c75866d56ec0210bd144f6daea8b10bc61c2c6c8bf17ba74438e9801568488b08ec3f1f98480939"},
    {503, "84d53315e7a9939dbdfe8df1e32328603d60f5d8cea741f28906e027a42a63c8907c78a147f6815eaf323da26f88e9b2be2b7474703e5fc2761b2f40fb0627a6"},
};

TEST(Digests, Sha512KnownAnswersAcrossBlockBoundaries) {
  for (const auto& answer : sha512_answers) {
    expect_every_split(sha512_kind, pattern_message(answer.length), from_hex(answer.sha512));
  }
}

TEST(Digests, PaddingFillsTheExpectedNumberOfBlocks) {
  struct Case {
    std::uint32_t length;
    std::uint32_t blocks;
  };
  constexpr Case cases[] = {{0, 1}, {55, 1}, {56, 2}, {119, 2}, {120, 3}, {439, 7}, {440, 8}, {503, 8}};
  for (const auto& c : cases) {
    const Bytes message = pattern_message(c.length);
    std::uint8_t buffer[digest_buffer_size];
    std::memset(buffer, 0xEE, sizeof buffer);
    ASSERT_EQ(pad_digest_input(buffer, message.data(), c.length, nullptr, 0), c.blocks) << c.length;

    const std::uint32_t end = c.blocks * digest_block_size;
    EXPECT_EQ(Bytes(buffer, buffer + c.length), message) << c.length;
    EXPECT_EQ(buffer[c.length], 0x80) << c.length;
    for (std::uint32_t i = c.length + 1; i < end - 8; ++i) {
      ASSERT_EQ(buffer[i], 0) << c.length << " at " << i;
    }
    const std::uint64_t bits = std::uint64_t{c.length} * 8;
    for (std::uint32_t i = 0; i < 8; ++i) {
      EXPECT_EQ(buffer[end - 8 + i], static_cast<std::uint8_t>(bits >> (56 - 8 * i))) << c.length;
    }
    for (std::uint32_t i = end; i < digest_buffer_size; ++i) {
      ASSERT_EQ(buffer[i], 0xEE) << c.length << ": past the last block at " << i;
    }
  }
}

// An over-length call must neither read the pieces nor write outside the
// digest; it gives an all-zero digest. The pieces here are one byte each,
// so a read of the claimed lengths would be seen by the address sanitizer.
TEST(Digests, OverLengthInputGivesZerosAndTouchesNothingElse) {
  struct Case {
    std::uint32_t first_len;
    std::uint32_t second_len;
  };
  constexpr Case cases[] = {{504, 0}, {0, 504}, {300, 204}, {0xFFFFFFFF, 1}, {1, 0xFFFFFFFF}, {0xFFFFFFFF, 0xFFFFFFFF}};
  const std::uint8_t first[1] = {0x61};
  const std::uint8_t second[1] = {0x62};
  for (const DigestKind* kind : {&sha1_kind, &sha256_kind, &sha512_kind}) {
    for (const auto& c : cases) {
      Bytes out(kind->size + 8, 0xEE);
      kind->digest(first, c.first_len, second, c.second_len, out.data());
      EXPECT_EQ(to_hex(Bytes(out.begin(), out.begin() + kind->size)), std::string(2 * kind->size, '0'))
          << kind->name << " " << c.first_len << "+" << c.second_len;
      EXPECT_EQ(to_hex(Bytes(out.begin() + kind->size, out.end())), "eeeeeeeeeeeeeeee") << kind->name;

      std::uint8_t buffer[digest_buffer_size];
      std::memset(buffer, 0xEE, sizeof buffer);
      EXPECT_EQ(pad_digest_input(buffer, first, c.first_len, second, c.second_len), 0u);
      EXPECT_EQ(buffer[0], 0xEE);
    }
  }
}

// The self test with counting stand-ins for the digests.
int sha1_calls = 0;
int sha256_calls = 0;
int sha512_calls = 0;

void counted_sha1(const std::uint8_t* a, std::uint32_t a_len, const std::uint8_t* b, std::uint32_t b_len,
                  std::uint8_t* out) {
  ++sha1_calls;
  sha1_digest(a, a_len, b, b_len, out);
}

void counted_sha256(const std::uint8_t* a, std::uint32_t a_len, const std::uint8_t* b, std::uint32_t b_len,
                    std::uint8_t* out) {
  ++sha256_calls;
  sha256_digest(a, a_len, b, b_len, out);
}

void counted_sha512(const std::uint8_t* a, std::uint32_t a_len, const std::uint8_t* b, std::uint32_t b_len,
                    std::uint8_t* out) {
  ++sha512_calls;
  sha512_digest(a, a_len, b, b_len, out);
}

// Right in every byte but the last, where a fault in the final word shows.
void broken_sha1(const std::uint8_t* a, std::uint32_t a_len, const std::uint8_t* b, std::uint32_t b_len,
                 std::uint8_t* out) {
  counted_sha1(a, a_len, b, b_len, out);
  out[sha1_digest_size - 1] ^= 0x01;
}

void broken_sha256(const std::uint8_t* a, std::uint32_t a_len, const std::uint8_t* b, std::uint32_t b_len,
                   std::uint8_t* out) {
  counted_sha256(a, a_len, b, b_len, out);
  out[sha256_digest_size - 1] ^= 0x01;
}

void broken_sha512(const std::uint8_t* a, std::uint32_t a_len, const std::uint8_t* b, std::uint32_t b_len,
                   std::uint8_t* out) {
  counted_sha512(a, a_len, b, b_len, out);
  out[sha512_digest_size - 1] ^= 0x01;
}

TEST(DigestSelfTest, OutcomeAndWhichDigestsRun) {
  struct Case {
    const char* name;
    std::int32_t state_before;
    OneShotDigest sha1;
    OneShotDigest sha256;
    OneShotDigest sha512;
    std::int32_t state_after;
    int sha1_calls;
    int sha256_calls;
    int sha512_calls;
  };
  const Case cases[] = {
      {"all right", -1, counted_sha1, counted_sha256, counted_sha512, 1, 1, 1, 1},
      {"SHA-1 wrong: the others are not computed", -1, broken_sha1, counted_sha256, counted_sha512, 0, 1, 0, 0},
      {"SHA-256 wrong: SHA-512 is not computed", -1, counted_sha1, broken_sha256, counted_sha512, 0, 1, 1, 0},
      {"SHA-512 wrong", -1, counted_sha1, counted_sha256, broken_sha512, 0, 1, 1, 1},
      {"already passed: nothing is hashed", 1, broken_sha1, broken_sha256, broken_sha512, 1, 0, 0, 0},
      {"already failed: nothing is hashed", 0, counted_sha1, counted_sha256, counted_sha512, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    sha1_calls = 0;
    sha256_calls = 0;
    sha512_calls = 0;
    std::int32_t state = c.state_before;
    run_digest_self_test_using(state, c.sha1, c.sha256, c.sha512);
    EXPECT_EQ(state, c.state_after) << c.name;
    EXPECT_EQ(sha1_calls, c.sha1_calls) << c.name;
    EXPECT_EQ(sha256_calls, c.sha256_calls) << c.name;
    EXPECT_EQ(sha512_calls, c.sha512_calls) << c.name;
  }
}

TEST(DigestSelfTest, RunStateMovesFromNotRunToPassedOnce) {
  DigestSelfTest test;
  EXPECT_EQ(test.state, -1);
  run_digest_self_test(test);
  EXPECT_EQ(test.state, 1);
  run_digest_self_test(test);
  EXPECT_EQ(test.state, 1);
}

}  // namespace
