// INI files with protected records, in a temp folder of each test's own.
#include "base/ini_reader.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "logging_test_support.h"

namespace {

using Tessel::CObfuscatedIniReader;

class IniReaderTest : public ::testing::Test {
 protected:
  std::wstring file(const wchar_t* name) const { return folder.path() + L"\\" + name; }
  logtest::TempFolder folder;
};

TEST_F(IniReaderTest, PlainLinesLoadButAreNotProtected) {
  std::wstring path = file(L"plain.ini");
  logtest::writeAnsi(path,
                     "top=1\r\n"
                     "; comment=2\r\n"
                     "[Config]\r\n"
                     "  MaxSize = 300000  \r\n"
                     "MaxSize=5\r\n"
                     "no equals sign\r\n"
                     "[   ]\r\n"
                     "after=blank header\r\n"
                     "[a.b]\r\n"
                     "c=dotted\r\n"
                     "_short=5156524700000000000000000000000000000000000000000000000000000000000000000\r\n"
                     "_long=515652470000000000000000000000000000000000000000000000000000000000000000000\r\n");
  CObfuscatedIniReader reader;
  ASSERT_TRUE(reader.Load(path));
  int value = 0xdead;
  EXPECT_FALSE(reader.GetInt(L"Config", L"MaxSize", value));
  EXPECT_EQ(0xdead, value);

  std::map<std::wstring, std::wstring> config;
  ASSERT_TRUE(reader.GetSection(L"Config", config));
  EXPECT_EQ(L"300000", config[L"MaxSize"]);  // the first of two equal keys counts
  EXPECT_EQ(L"blank header", config[L"after"]);
  EXPECT_EQ(0u, config.count(L"no equals sign"));
  std::map<std::wstring, std::wstring> top;
  ASSERT_TRUE(reader.GetSection(L"", top));
  EXPECT_EQ(L"1", top[L"top"]);
  EXPECT_EQ(0u, top.count(L"; comment"));

  std::map<std::wstring, std::wstring> dotted;
  ASSERT_TRUE(reader.GetSection(L"a.b", dotted));
  EXPECT_EQ(L"dotted", dotted[L"c"]);
  // 73 and 75 characters are not record headers: ordinary entries.
  EXPECT_EQ(73u, dotted[L"_short"].size());
  EXPECT_EQ(75u, dotted[L"_long"].size());
  std::map<std::wstring, std::wstring> none;
  EXPECT_FALSE(reader.GetSection(L"Missing", none));
}

TEST_F(IniReaderTest, ProtectedValuesRoundTrip) {
  std::wstring path = file(L"log.ini");
  CObfuscatedIniReader writer;
  EXPECT_FALSE(writer.Load(path));  // missing: empty, but writes create the file
  ASSERT_TRUE(writer.SetInt(L"Config", L"MaxEntries", 7));
  ASSERT_TRUE(writer.SetInt(L"Config", L"Negative", -5));
  ASSERT_TRUE(writer.SetString(L"Config", L"Name", L"plain text"));
  int value = 0;
  ASSERT_TRUE(writer.GetInt(L"Config", L"MaxEntries", value));
  EXPECT_EQ(7, value);

  std::string stored = logtest::readAnsi(path);
  EXPECT_EQ(std::string::npos, stored.find("plain text"));
  size_t header = stored.find("_MaxEntries=");
  ASSERT_NE(std::string::npos, header);
  std::string headerText = stored.substr(header + 12, stored.find_first_of("\r\n", header) - header - 12);
  EXPECT_EQ(74u, headerText.size());
  EXPECT_EQ(0u, headerText.find("51565247010000000400000004000000"));  // magic, version, length, type

  CObfuscatedIniReader reader;
  ASSERT_TRUE(reader.Load(path));
  ASSERT_TRUE(reader.GetInt(L"Config", L"MaxEntries", value));
  EXPECT_EQ(7, value);
  ASSERT_TRUE(reader.GetInt(L"Config", L"Negative", value));
  EXPECT_EQ(-5, value);
  std::wstring text;
  ASSERT_TRUE(reader.GetString(L"Config", L"Name", text));
  EXPECT_EQ(L"plain text", text);
  ASSERT_TRUE(reader.GetStringByPath(L"Config.Name", text));
  EXPECT_FALSE(reader.GetStringByPath(L"ConfigName", text));

  // Overwriting keeps one record.
  ASSERT_TRUE(reader.SetInt(L"Config", L"MaxEntries", 9));
  CObfuscatedIniReader again;
  again.Load(path);
  ASSERT_TRUE(again.GetInt(L"Config", L"MaxEntries", value));
  EXPECT_EQ(9, value);
}

TEST_F(IniReaderTest, DamagedRecordsReadAsMissing) {
  std::wstring path = file(L"log.ini");
  {
    CObfuscatedIniReader writer;
    writer.Load(path);
    ASSERT_TRUE(writer.SetInt(L"Config", L"Good", 1));
    ASSERT_TRUE(writer.SetInt(L"Config", L"Data", 2));
    ASSERT_TRUE(writer.SetInt(L"Config", L"Head", 3));
    ASSERT_TRUE(writer.SetInt(L"Config", L"Lonely", 4));
  }
  std::string stored = logtest::readAnsi(path);
  auto flipDigit = [&stored](const std::string& key, size_t digit) {
    size_t pos = stored.find("\n" + key + "=");
    ASSERT_NE(std::string::npos, pos);
    char& c = stored[pos + 1 + key.size() + 1 + digit];
    c = c == '0' ? '1' : '0';
  };
  flipDigit("Data", 0);    // a scrambled byte: digest mismatch
  flipDigit("_Head", 40);  // inside the digest
  size_t lonely = stored.find("\nLonely=");
  stored.erase(lonely + 1, stored.find('\n', lonely + 1) - lonely);  // header without its data line
  logtest::writeAnsi(path, stored);

  CObfuscatedIniReader reader;
  ASSERT_TRUE(reader.Load(path));
  int value = 0;
  EXPECT_TRUE(reader.GetInt(L"Config", L"Good", value));
  EXPECT_FALSE(reader.GetInt(L"Config", L"Data", value));
  EXPECT_FALSE(reader.GetInt(L"Config", L"Head", value));
  EXPECT_FALSE(reader.GetInt(L"Config", L"Lonely", value));
}

TEST_F(IniReaderTest, TextOutsideTheCodePageComesBackReplaced) {
  std::wstring path = file(L"text.ini");
  CObfuscatedIniReader writer;
  writer.Load(path);
  ASSERT_TRUE(writer.SetString(L"S", L"K", L"a\u4e2d"));
  CObfuscatedIniReader reader;
  reader.Load(path);
  std::wstring text;
  ASSERT_TRUE(reader.GetString(L"S", L"K", text));
  EXPECT_EQ(L"a?", text);
}

TEST_F(IniReaderTest, UnreadableFileRefusesWrites) {
  // A folder in place of the file: it cannot be read, so nothing may be written there either.
  std::wstring path = file(L"dir.ini");
  CreateDirectoryW(path.c_str(), nullptr);
  CObfuscatedIniReader reader;
  EXPECT_FALSE(reader.Load(path));
  EXPECT_FALSE(reader.SetInt(L"Config", L"MaxSize", 1));
  CObfuscatedIniReader unset;
  EXPECT_FALSE(unset.SetInt(L"Config", L"MaxSize", 1));
  EXPECT_FALSE(unset.Load(L""));
}

TEST(IniRecord, ChecksDigestLengthAndMagic) {
  const uint8_t plain[4] = {1, 2, 3, 4};
  std::vector<uint8_t> header, scrambled;
  ASSERT_EQ(0u, Tessel::internal::buildIniRecord(plain, 4, 4, header, scrambled));
  ASSERT_EQ(36u, header.size());
  uint8_t out[4] = {0, 0, 0, 0};
  EXPECT_EQ(0u, Tessel::internal::openIniRecord(scrambled.data(), 4, header.data(), out, 4));
  EXPECT_EQ(0, memcmp(plain, out, 4));
  EXPECT_EQ(static_cast<uint32_t>(ERROR_MORE_DATA),
            Tessel::internal::openIniRecord(scrambled.data(), 4, header.data(), out, 3));
  EXPECT_EQ(static_cast<uint32_t>(ERROR_INVALID_DATA),
            Tessel::internal::openIniRecord(scrambled.data(), 3, header.data(), out, 4));
  std::vector<uint8_t> wrongMagic = header;
  wrongMagic[0] ^= 1;
  EXPECT_EQ(static_cast<uint32_t>(ERROR_INVALID_DATA),
            Tessel::internal::openIniRecord(scrambled.data(), 4, wrongMagic.data(), out, 4));
  EXPECT_EQ(static_cast<uint32_t>(ERROR_ENCRYPTION_FAILED),
            Tessel::internal::buildIniRecord(plain, 0, 4, header, scrambled));
}

}  // namespace
