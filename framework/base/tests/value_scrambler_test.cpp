#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/scrambler_keys.h"
#include "base/value_scrambler.h"

namespace {

std::vector<uint8_t> scrambled(const char* key, int keyLength, const std::string& plain, int passes = 1) {
  std::vector<uint8_t> out(plain.size(), 0);
  ValueScrambler s(key, keyLength, passes);
  EXPECT_TRUE(s.scramble(plain.data(), out.data(), plain.size()));
  return out;
}

std::string descrambled(const char* key, int keyLength, const std::vector<uint8_t>& data, int passes = 1) {
  std::string out(data.size(), '\0');
  ValueScrambler s(key, keyLength, passes);
  EXPECT_TRUE(s.descramble(data.data(), out.data(), data.size()));
  return out;
}

}  // namespace

// Known answer built from the published RC4 keystream of the key "Key"
// (EB 9F 77 81 B7 34 CA 72 A7): F starts as K0, each byte c = K[2n+2] + (K[2n+1] ^ F).
TEST(ValueScrambler, MatchesRc4KeystreamKnownAnswer) {
  const uint8_t k[] = {0xEB, 0x9F, 0x77, 0x81, 0xB7, 0x34, 0xCA, 0x72, 0xA7};
  const std::string plain = "abcd";
  uint8_t f = k[0];
  std::vector<uint8_t> want;
  for (size_t n = 0; n < plain.size(); ++n) {
    f ^= uint8_t(plain[n]);
    want.push_back(uint8_t(k[2 * n + 2] + (k[2 * n + 1] ^ f)));
  }
  EXPECT_EQ(scrambled("Key", 3, plain), want);
}

TEST(ValueScrambler, RoundTripsWithSameKeyOnly) {
  const char* key = ScramblerKeys::registryRecordKey();
  const std::string texts[] = {std::string(1, '\0'), "x", "Logging Mechanism", std::string(4000, '\x7f'),
                               std::string("\x00\xff\x01\xfe", 4)};
  for (const auto& text : texts) {
    for (int passes : {1, 3, 7}) {  // 7 passes keep the work rows outside the context
      SCOPED_TRACE(testing::Message() << "length " << text.size() << " passes " << passes);
      auto data = scrambled(key, ScramblerKeys::kKeyLength, text, passes);
      EXPECT_EQ(descrambled(key, ScramblerKeys::kKeyLength, data, passes), text);
      if (text.size() > 4) {
        EXPECT_NE(descrambled(ScramblerKeys::iniRecordKey(), ScramblerKeys::kKeyLength, data, passes), text);
      }
    }
  }
}

TEST(ValueScrambler, EveryOutputByteDependsOnEarlierPlainBytesAndTheKey) {
  const std::string plain = "0123456789abcdefghij";
  std::string changed = plain;
  changed[5] ^= 0x01;
  auto a = scrambled("{KEY}", 5, plain);
  auto b = scrambled("{KEY}", 5, changed);
  for (size_t n = 0; n < plain.size(); ++n) {
    if (n < 5) EXPECT_EQ(a[n], b[n]) << n;
    else EXPECT_NE(a[n], b[n]) << n;
  }
  auto c = scrambled("[KEY}", 5, plain);
  for (size_t n = 0; n < plain.size(); ++n) EXPECT_NE(a[n], c[n]) << n;
}

TEST(ValueScrambler, NoKeyMeansDefaultKey) {
  const std::string plain = "default key";
  auto withDefault = scrambled(ScramblerKeys::defaultKey(), ScramblerKeys::kKeyLength, plain);
  EXPECT_EQ(scrambled(nullptr, 38, plain), withDefault);
  EXPECT_EQ(scrambled("ignored", 0, plain), withDefault);
  EXPECT_EQ(scrambled("ignored", -4, plain), withDefault);
}

TEST(ValueScrambler, RefusesMissingBuffersAndEmptyInput) {
  uint8_t in[4] = {1, 2, 3, 4};
  uint8_t out[4] = {0xcc, 0xcc, 0xcc, 0xcc};
  ValueScrambler s(nullptr, 0);
  EXPECT_FALSE(s.scramble(nullptr, out, 4));
  EXPECT_FALSE(s.scramble(in, nullptr, 4));
  EXPECT_FALSE(s.scramble(in, out, 0));
  EXPECT_FALSE(s.descramble(nullptr, out, 4));
  EXPECT_FALSE(s.descramble(in, nullptr, 4));
  EXPECT_FALSE(s.descramble(in, out, 0));
  for (uint8_t b : out) EXPECT_EQ(b, 0xcc);
}

TEST(ValueScrambler, KeyTextsAreBracedGuids) {
  for (const char* key :
       {ScramblerKeys::iniRecordKey(), ScramblerKeys::registryRecordKey(), ScramblerKeys::defaultKey()}) {
    ASSERT_EQ(std::strlen(key), size_t(ScramblerKeys::kKeyLength));
    EXPECT_EQ(key[0], '{');
    EXPECT_EQ(key[37], '}');
    for (int n : {9, 14, 19, 24}) EXPECT_EQ(key[n], '-');
  }
  EXPECT_STRNE(ScramblerKeys::iniRecordKey(), ScramblerKeys::registryRecordKey());
  EXPECT_STRNE(ScramblerKeys::registryRecordKey(), ScramblerKeys::defaultKey());
}

// RFC 1321 test suite.
TEST(Md5, MatchesRfc1321Vectors) {
  struct Case {
    const char* text;
    const char* hex;
  } cases[] = {
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) {
    uint8_t digest[16];
    ASSERT_EQ(md5Digest(c.text, std::strlen(c.text), digest, 16), 0);
    char hex[33];
    for (int k = 0; k < 16; ++k) snprintf(hex + 2 * k, 3, "%02x", digest[k]);
    EXPECT_STREQ(hex, c.hex) << c.text;
    EXPECT_EQ(md5Matches(c.text, std::strlen(c.text), digest, 16), 0);
    EXPECT_EQ(md5Matches(c.text, std::strlen(c.text), digest, 15), -1);
    digest[15] ^= 1;
    EXPECT_EQ(md5Matches(c.text, std::strlen(c.text), digest, 16), -1);
  }
}

TEST(Md5, RefusesBadArguments) {
  uint8_t digest[16];
  EXPECT_EQ(md5Digest(nullptr, 3, digest, 16), -1);
  EXPECT_EQ(md5Digest("abc", 0, digest, 16), -1);
  EXPECT_EQ(md5Digest("abc", 3, nullptr, 16), -1);
  EXPECT_EQ(md5Digest("abc", 3, digest, 15), -1);
  EXPECT_EQ(md5Matches(nullptr, 3, digest, 16), -1);
  EXPECT_EQ(md5Matches("abc", 3, nullptr, 16), -1);
}
