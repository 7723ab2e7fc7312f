#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/obfuscated_reg_key.h"
#include "base/protected_record.h"
#include "registry_test_support.h"

using regtest::TestKey;

namespace {

constexpr DWORD kPoison = 0xdeadbeef;

void put32(std::vector<uint8_t>& r, size_t at, uint32_t v) { std::memcpy(&r[at], &v, 4); }

// A record put together by hand, its digest taken with the system's MD5.
std::vector<uint8_t> craftRecord(DWORD type, const std::vector<uint8_t>& plain, uint32_t magic = 0x47525651,
                                 uint32_t version = 1, int lengthDelta = 0) {
  std::vector<uint8_t> r(32 + plain.size(), 0);
  EXPECT_TRUE(QvRegCipher::encrypt(plain.data(), r.data() + 32, plain.size()));
  put32(r, 0, magic);
  put32(r, 4, version);
  put32(r, 8, uint32_t(plain.size() + lengthDelta));
  put32(r, 12, type);
  auto digest = regtest::systemMd5(r.data(), r.size());
  std::memcpy(&r[16], digest.data(), 16);
  return r;
}

}  // namespace

// The stored form: REG_BINARY "QVRG", version 1, length, type, MD5 over the record with a
// zeroed digest field (checked with the system's MD5), and the data scrambled.
TEST(CObfuscatedRegKey, StoresProtectedRecord) {
  TestKey test;
  Tessel::CObfuscatedRegKey key;
  ASSERT_EQ(key.Open(test.root(), test.path().c_str()), 0u);
  ASSERT_EQ(key.SetDWORDValue(L"Logging Mechanism", 1), 0u);
  DWORD type = 0;
  std::vector<uint8_t> raw;
  ASSERT_TRUE(test.getRaw(L"Logging Mechanism", type, raw));
  EXPECT_EQ(type, DWORD(REG_BINARY));
  ASSERT_EQ(raw.size(), 36u);
  const uint8_t header[16] = {'Q', 'V', 'R', 'G', 1, 0, 0, 0, 4, 0, 0, 0, REG_DWORD, 0, 0, 0};
  EXPECT_EQ(std::memcmp(raw.data(), header, 16), 0);
  std::vector<uint8_t> zeroed = raw;
  std::memset(&zeroed[16], 0, 16);
  EXPECT_EQ(regtest::systemMd5(zeroed.data(), zeroed.size()), std::vector<uint8_t>(raw.begin() + 16, raw.begin() + 32));
  EXPECT_NE(std::memcmp(&raw[32], "\x01\x00\x00\x00", 4), 0) << "data stored in the clear";

  DWORD value = kPoison;
  EXPECT_EQ(key.QueryDWORDValue(L"Logging Mechanism", value), 0u);
  EXPECT_EQ(value, 1u);
}

// Any single changed byte of the record makes it unreadable, and nothing is given out.
TEST(CObfuscatedRegKey, RefusesEveryChangedByte) {
  TestKey test;
  Tessel::CObfuscatedRegKey key;
  ASSERT_EQ(key.Open(test.root(), test.path().c_str()), 0u);
  ASSERT_EQ(key.SetStringValue(L"text", L"protected text"), 0u);
  DWORD type = 0;
  std::vector<uint8_t> raw;
  ASSERT_TRUE(test.getRaw(L"text", type, raw));
  for (size_t at = 0; at < raw.size(); ++at) {
    SCOPED_TRACE(testing::Message() << "byte " << at);
    std::vector<uint8_t> bad = raw;
    bad[at] ^= 0x20;
    test.setRaw(L"bad", REG_BINARY, bad.data(), DWORD(bad.size()));
    wchar_t buffer[32];
    for (auto& c : buffer) c = 0xcdcd;
    ULONG count = 32;
    EXPECT_EQ(key.QueryStringValue(L"bad", buffer, &count), DWORD(ERROR_INVALID_DATA));
    EXPECT_EQ(count, 32u);
    for (auto c : buffer) EXPECT_EQ(c, 0xcdcd);
  }
}

// Records with a correct digest but a bad header, or bad contents, are refused as well.
TEST(CObfuscatedRegKey, RefusesBadlyFormedRecords) {
  TestKey test;
  const std::vector<uint8_t> four = {1, 0, 0, 0};
  struct Case {
    const char* what;
    DWORD storedType;
    std::vector<uint8_t> data;
  } cases[] = {
      {"bad magic", REG_BINARY, craftRecord(REG_DWORD, four, 0x47525652)},
      {"bad version", REG_BINARY, craftRecord(REG_DWORD, four, 0x47525651, 2)},
      {"length too long", REG_BINARY, craftRecord(REG_DWORD, four, 0x47525651, 1, 1)},
      {"length too short", REG_BINARY, craftRecord(REG_DWORD, four, 0x47525651, 1, -1)},
      {"shorter than a header", REG_BINARY, [&] {
         auto r = craftRecord(REG_DWORD, four);
         r.resize(31);
         return r;
       }()},
      {"not binary", REG_DWORD, four},
      {"dword of three bytes", REG_BINARY, craftRecord(REG_DWORD, {1, 0, 0})},
  };
  Tessel::CObfuscatedRegKey key;
  ASSERT_EQ(key.Open(test.root(), test.path().c_str()), 0u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test.setRaw(L"v", c.storedType, c.data.data(), DWORD(c.data.size()));
    DWORD value = kPoison;
    EXPECT_EQ(key.QueryDWORDValue(L"v", value), DWORD(ERROR_INVALID_DATA));
    EXPECT_EQ(value, kPoison);
  }

  struct TextCase {
    const char* what;
    std::vector<uint8_t> plain;
  } texts[] = {
      {"unterminated", {'a', 'b', 'c'}},
      {"invalid UTF-8", {'a', 0xC3, 0x28, 0}},
  };
  for (const auto& c : texts) {
    SCOPED_TRACE(c.what);
    auto record = craftRecord(REG_SZ, c.plain);
    test.setRaw(L"t", REG_BINARY, record.data(), DWORD(record.size()));
    std::wstring text = L"keep";
    EXPECT_EQ(key.ReadStringValue(L"t", text), DWORD(ERROR_INVALID_DATA));
    EXPECT_EQ(text, L"keep");
  }
}

// Strings are UTF-8 inside the record; a plain key sees only the binary record.
TEST(CObfuscatedRegKey, StringsAreUtf8InsideAndBinaryOutside) {
  TestKey test;
  {
    Tessel::CObfuscatedRegKey key;
    ASSERT_EQ(key.Open(test.root(), test.path().c_str()), 0u);
    ASSERT_EQ(key.SetStringValue(L"text", L"\x00e9t\x00e9"), 0u);
  }
  DWORD type = 0;
  std::vector<uint8_t> raw;
  ASSERT_TRUE(test.getRaw(L"text", type, raw));
  ASSERT_EQ(raw.size(), 32u + 6u);  // c3 a9 74 c3 a9 00
  std::vector<uint8_t> plain(6);
  ASSERT_TRUE(QvRegCipher::decrypt(raw.data() + 32, plain.data(), 6));
  EXPECT_EQ(plain, (std::vector<uint8_t>{0xc3, 0xa9, 't', 0xc3, 0xa9, 0}));

  Tessel::CRegKey plainKey;
  ASSERT_EQ(plainKey.Open(test.root(), test.path().c_str(), KEY_READ), 0u);
  wchar_t buffer[16];
  ULONG count = 16;
  EXPECT_EQ(plainKey.QueryStringValue(L"text", buffer, &count), DWORD(ERROR_INVALID_DATA));

  Tessel::CObfuscatedRegKey key;
  ASSERT_EQ(key.Open(test.root(), test.path().c_str(), KEY_READ), 0u);
  count = kPoison;
  EXPECT_EQ(key.QueryStringValue(L"text", nullptr, &count), 0u);
  EXPECT_EQ(count, 4u);
  std::wstring text;
  EXPECT_EQ(key.ReadStringValue(L"text", text), 0u);
  EXPECT_EQ(text, L"\x00e9t\x00e9");
}

TEST(CObfuscatedRegKey, RawQueryNeedsSizeOrType) {
  TestKey test;
  Tessel::CObfuscatedRegKey key;
  ASSERT_EQ(key.Open(test.root(), test.path().c_str()), 0u);
  ASSERT_EQ(key.SetDWORDValue(L"d", 9), 0u);
  EXPECT_EQ(key.QueryValue(L"d", nullptr, nullptr, nullptr), DWORD(ERROR_INVALID_PARAMETER));
  DWORD type = kPoison;
  EXPECT_EQ(key.QueryValue(L"d", &type, nullptr, nullptr), 0u);
  EXPECT_EQ(type, DWORD(REG_DWORD));
}
