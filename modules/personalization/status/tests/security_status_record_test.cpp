// The packed "SecurityStatus" record and its cached reader.
#include "status/security_status_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/qv_registry.h"
#include "norvel_test/saved_registry_key.h"

namespace {

using SecurityStatusRecord::append;
using SecurityStatusRecord::pack;
using SecurityStatusRecord::unpack;

// Checks the binary form of the record from its byte offsets up to the reader that takes it from
// HKCU. An empty fixed record is filled by append, turned into bytes by pack and read back by
// unpack; the later tests damage the bytes or store them wrongly and expect entries to be dropped,
// not misread. Numbers are copied out with memcpy because entries follow each other without
// padding: the second one in the layout test starts at offset 110, which is not a multiple of
// four.
uint32_t at32(const std::vector<uint8_t>& bytes, size_t offset) {
  uint32_t value = 0;
  std::memcpy(&value, &bytes[offset], 4);
  return value;
}

TEST(SecurityStatusRecord, PackedLayout) {
  auto record = SecurityStatusRecord::makeFixed();
  record->maxSeverity = 2;
  record->statusCode = 0;
  append(record->problems, L"0F167695-3F7C-421c-89E8-40544CE9D1A0", 16, 1194);
  append(record->informationAlerts, L"ab", 51, 7);
  const std::vector<uint8_t> bytes = pack(*record);
  // An entry is three 32-bit numbers, the text and a two-byte zero, so 14 bytes plus two per
  // character: 86 and 18 here. With 24 bytes of header and 8 of trailer the record has 136.
  const size_t problemEntry = 14 + 2 * 36, alertEntry = 14 + 2 * 2;
  ASSERT_EQ(bytes.size(), 32 + problemEntry + alertEntry);
  EXPECT_EQ(at32(bytes, 0), 2u);
  EXPECT_EQ(at32(bytes, 4), 0u);
  // Offsets 8, 12 and 16 hold one count per list, and the entries follow in that same order.
  EXPECT_EQ(at32(bytes, 8), 1u);
  EXPECT_EQ(at32(bytes, 12), 0u);
  EXPECT_EQ(at32(bytes, 16), 1u);
  EXPECT_EQ(at32(bytes, 20), bytes.size()) << "the size field counts the record's own length";
  EXPECT_EQ(at32(bytes, 24), 1194u) << "A";
  EXPECT_EQ(at32(bytes, 28), 16u) << "B";
  EXPECT_EQ(at32(bytes, 32), 36u) << "L";
  EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(&bytes[36]), 36), L"0F167695-3F7C-421c-89E8-40544CE9D1A0");
  // The text starts at 36 and takes 72 bytes, so its zero is at 108 and 109 and the next entry
  // starts at 110.
  EXPECT_EQ(bytes[36 + 72], 0);
  EXPECT_EQ(bytes[36 + 73], 0) << "the text's zero";
  const size_t second = 24 + problemEntry;
  EXPECT_EQ(at32(bytes, second), 7u);
  EXPECT_EQ(at32(bytes, second + 4), 51u);
  EXPECT_EQ(at32(bytes, second + 8), 2u);
  for (size_t i = bytes.size() - 8; i < bytes.size(); ++i) EXPECT_EQ(bytes[i], 0) << "trailer byte " << i;
}

TEST(SecurityStatusRecord, RoundTripAndLimits) {
  auto record = SecurityStatusRecord::makeFixed();
  record->maxSeverity = 1;
  record->statusCode = 2;
  for (int i = 0; i < 300; ++i) {
    // A list has 256 slots. Index 255 is the last one accepted, with value A of 100 + 255 = 355;
    // from 256 on append returns false and changes nothing that is packed.
    bool added = append(record->problems, L"t" + std::to_wstring(i), i, 100 + i);
    EXPECT_EQ(added, i < 256);
  }
  append(record->protectionAlerts, std::wstring(400, L'x'), 5, 6);
  const std::vector<uint8_t> bytes = pack(*record);
  auto back = SecurityStatusRecord::makeFixed();
  ASSERT_TRUE(unpack(bytes.data(), bytes.size(), *back));
  EXPECT_EQ(back->maxSeverity, 1u);
  EXPECT_EQ(back->statusCode, 2u);
  ASSERT_EQ(back->problems.count, 256u);
  EXPECT_STREQ(back->problems.slots[255].text, L"t255");
  EXPECT_EQ(back->problems.slots[255].valueB, 255u);
  EXPECT_EQ(back->problems.slots[255].valueA, 355u);
  ASSERT_EQ(back->protectionAlerts.count, 1u);
  EXPECT_EQ(std::wstring(back->protectionAlerts.slots[0].text), std::wstring(259, L'x')) << "texts hold 259 units";
  EXPECT_EQ(back->informationAlerts.count, 0u);
}

TEST(SecurityStatusRecord, InconsistentRecordsStayEmptyOrStopWhereTheyEnd) {
  auto record = SecurityStatusRecord::makeFixed();
  append(record->problems, L"one", 512, 1082);
  append(record->problems, L"two", 22, 1024);
  std::vector<uint8_t> bytes = pack(*record);
  auto back = SecurityStatusRecord::makeFixed();
  // One byte more or less than the size field: nothing is taken.
  std::vector<uint8_t> longer = bytes;
  longer.push_back(0);
  EXPECT_FALSE(unpack(longer.data(), longer.size(), *back));
  EXPECT_EQ(back->problems.count, 0u);
  // The size passed in must equal the size field exactly, so a missing byte is refused like an
  // extra one.
  EXPECT_FALSE(unpack(bytes.data(), bytes.size() - 1, *back));
  EXPECT_EQ(back->problems.count, 0u);
  EXPECT_FALSE(unpack(bytes.data(), 10, *back));
  // A count larger than the entries present, and a text length that reaches past the record:
  // the walk ends at the entry that does not fit.
  std::vector<uint8_t> lying = bytes;
  uint32_t count = 1000;
  std::memcpy(&lying[8], &count, 4);
  // The count claims 1000 entries, but the walk stops after the two that are there and still
  // succeeds.
  ASSERT_TRUE(unpack(lying.data(), lying.size(), *back));
  EXPECT_EQ(back->problems.count, 2u);
  uint32_t hugeLength = 0x7FFFFFFF;
  // The header takes 24 bytes and the first entry 14 + 6 for "one", so the second starts at 44 and
  // its length is at 52.
  std::memcpy(&lying[24 + 14 + 6 + 8], &hugeLength, 4);  // the second entry's length
  ASSERT_TRUE(unpack(lying.data(), lying.size(), *back));
  // The target still held two entries from the previous call, so a count of one also shows that
  // unpack starts over.
  EXPECT_EQ(back->problems.count, 1u);
  EXPECT_STREQ(back->problems.slots[0].text, L"one");
}

class RegCache : public ::testing::Test {
 protected:
  NorvelTest::SavedRegistryKey saved{HKEY_CURRENT_USER, SecurityStatusRecord::kKey};

  // A failed assertion leaves only this helper, not the calling test. The protected flag is fixed
  // here; the test of an unprotected value calls QvRegSetValue itself.
  void write(const std::vector<uint8_t>& bytes, DWORD type = REG_BINARY) {
    ASSERT_EQ(QvRegSetValue(HKEY_CURRENT_USER, SecurityStatusRecord::kKey, SecurityStatusRecord::kValueName, type,
                            bytes.data(), static_cast<DWORD>(bytes.size()), QV_REG_PROTECTED),
              0u);
  }
};

TEST_F(RegCache, ReadsTheStoredRecord) {
  {
    // This reader is gone before the record is written, so later answers cannot come from it.
    CQvProtStatusRegCache empty;
    EXPECT_FALSE(empty.HasStatusId(512)) << "no value";
  }
  auto record = SecurityStatusRecord::makeFixed();
  record->statusCode = 1;
  append(record->problems, L"fw", 512, 1082);
  append(record->protectionAlerts, L"av", 256, 0);
  append(record->informationAlerts, L"ff", 51, 0);
  write(pack(*record));
  CQvProtStatusRegCache cache;
  EXPECT_EQ(cache.record().statusCode, 1u);
  // The ids sit in three different lists, and one query searches them all, comparing value B.
  EXPECT_TRUE(cache.HasStatusId(512));
  EXPECT_TRUE(cache.HasStatusId(256));
  EXPECT_TRUE(cache.HasStatusId(51));
  EXPECT_FALSE(cache.HasStatusId(1082)) << "value A is no id";
}

TEST_F(RegCache, BadValuesGiveAnEmptyCache) {
  auto record = SecurityStatusRecord::makeFixed();
  append(record->problems, L"fw", 512, 1082);
  std::vector<uint8_t> bytes = pack(*record);
  std::vector<uint8_t> offByOne = bytes;
  offByOne.pop_back();
  write(offByOne);
  EXPECT_FALSE(CQvProtStatusRegCache().HasStatusId(512)) << "size field differs by one byte";
  write(bytes, REG_DWORD);
  EXPECT_FALSE(CQvProtStatusRegCache().HasStatusId(512)) << "not binary";
  // Asking for id 0 is deliberate: it is what zero bytes would give if they were taken for
  // entries.
  std::vector<uint8_t> tooLong(sizeof(SecurityStatusFixed) + 4, 0);
  write(tooLong);
  EXPECT_FALSE(CQvProtStatusRegCache().HasStatusId(0)) << "longer than the fixed form";
  // The bytes are the valid record, so the missing protection flag is the only reason for the
  // empty cache.
  ASSERT_EQ(QvRegSetValue(HKEY_CURRENT_USER, SecurityStatusRecord::kKey, SecurityStatusRecord::kValueName, REG_BINARY,
                          bytes.data(), static_cast<DWORD>(bytes.size()), 0),
            0u);
  EXPECT_FALSE(CQvProtStatusRegCache().HasStatusId(512)) << "not protected";
}

}  // namespace
