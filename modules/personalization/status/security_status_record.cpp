/*
 * Converts the security status between a fixed structure with three slot lists and the packed
 * bytes kept in the registry, and answers whether a status id is in the stored record. The packed
 * form is a 24-byte header, the entries of the three lists in order, and 8 zero bytes. pack and
 * unpack must agree on this layout. CQvProtStatusRegCache gets the decoded record through
 * QueryReads and only searches it.
 */
#include "status/security_status_record.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <new>

#include "base/qv_registry.h"
#include "status/query_reads.h"

namespace SecurityStatusRecord {

const wchar_t kKey[] = L"SOFTWARE\\Quorva\\QWK\\Settings\\QvProMgr";
const wchar_t kValueName[] = L"SecurityStatus";

namespace {

constexpr size_t kHeaderBytes = 24;
constexpr size_t kTrailerBytes = 8;
constexpr size_t kEntryHeadBytes = 12;

// Copied bytewise because entries need not start on a multiple of 4: after one with an empty text
// the next begins at 24 + 12 + 2 = 38.
void put32(std::vector<uint8_t>& out, size_t at, uint32_t value) { std::memcpy(&out[at], &value, sizeof value); }

uint32_t get32(const uint8_t* data) {
  uint32_t value = 0;
  std::memcpy(&value, data, sizeof value);
  return value;
}

uint32_t countOf(const SecurityStatusList& list) { return std::min<uint32_t>(list.count, SecurityStatusList::kSlots); }

size_t textLength(const SecurityStatusSlot& slot) { return wcsnlen(slot.text, kMaxTextChars); }

}  // namespace

std::unique_ptr<SecurityStatusFixed> makeFixed() {
  auto record = std::unique_ptr<SecurityStatusFixed>(new SecurityStatusFixed);
  std::memset(record.get(), 0, sizeof(SecurityStatusFixed));
  return record;
}

// Returns false and changes nothing when the list is full. Text is cut at kMaxTextChars or at an
// embedded zero, and the rest of the slot is cleared so no older characters remain.
bool append(SecurityStatusList& list, const std::wstring& text, uint32_t valueB, uint32_t valueA) {
  if (list.count >= SecurityStatusList::kSlots) return false;
  SecurityStatusSlot& slot = list.slots[list.count++];
  const size_t length = std::min<size_t>(wcsnlen(text.c_str(), text.size()), kMaxTextChars);
  wmemcpy(slot.text, text.c_str(), length);
  wmemset(slot.text + length, L'\0', SecurityStatusSlot::kTextChars - length);
  slot.valueB = valueB;
  slot.valueA = valueA;
  return true;
}

std::vector<uint8_t> pack(const SecurityStatusFixed& record) {
  const SecurityStatusList* lists[] = {&record.problems, &record.protectionAlerts, &record.informationAlerts};
  size_t size = kHeaderBytes + kTrailerBytes;
  for (const SecurityStatusList* list : lists) {
    // This pass and the writing pass below must use the same countOf and textLength, or the writes
    // would leave the buffer. One entry "abc" makes 24 + 8 + 12 + 2 * 4 = 52 bytes.
    for (uint32_t i = 0; i < countOf(*list); ++i) size += kEntryHeadBytes + 2 * (textLength(list->slots[i]) + 1);
  }
  std::vector<uint8_t> out(size, 0);
  put32(out, 0, record.maxSeverity);
  put32(out, 4, record.statusCode);
  put32(out, 8, countOf(record.problems));
  put32(out, 12, countOf(record.protectionAlerts));
  put32(out, 16, countOf(record.informationAlerts));
  put32(out, 20, static_cast<uint32_t>(size));
  size_t at = kHeaderBytes;
  for (const SecurityStatusList* list : lists) {
    for (uint32_t i = 0; i < countOf(*list); ++i) {
      const SecurityStatusSlot& slot = list->slots[i];
      const size_t length = textLength(slot);
      put32(out, at, slot.valueA);
      put32(out, at + 4, slot.valueB);
      put32(out, at + 8, static_cast<uint32_t>(length));
      std::memcpy(&out[at + kEntryHeadBytes], slot.text, 2 * length);  // the zero unit is already there
      at += kEntryHeadBytes + 2 * (length + 1);
    }
  }
  return out;
}

bool unpack(const uint8_t* data, size_t size, SecurityStatusFixed& record) {
  std::memset(&record, 0, sizeof record);
  // The size stored at offset 20 must equal the bytes received; otherwise the record stays all
  // zero.
  if (data == nullptr || size < kHeaderBytes || get32(data + 20) != size) return false;
  record.maxSeverity = get32(data);
  record.statusCode = get32(data + 4);
  SecurityStatusList* lists[] = {&record.problems, &record.protectionAlerts, &record.informationAlerts};
  const uint32_t counts[] = {get32(data + 8), get32(data + 12), get32(data + 16)};
  size_t at = kHeaderBytes;
  for (int l = 0; l < 3; ++l) {
    for (uint32_t i = 0; i < counts[l]; ++i) {
      // A record that ends early still succeeds with the entries read so far. `at` never passes
      // `size`, so the subtraction cannot wrap.
      if (size - at < kEntryHeadBytes) return true;
      const uint32_t valueA = get32(data + at);
      const uint32_t valueB = get32(data + at + 4);
      // Held in 64 bits so the size sum cannot wrap: a length of 0xFFFFFFFF gives 8589934604 and
      // is refused, while 32-bit arithmetic would give 12 and pass.
      const uint64_t length = get32(data + at + 8);
      const uint64_t entryBytes = kEntryHeadBytes + 2 * (length + 1);
      if (entryBytes > size - at) return true;  // the entry would reach past the record
      SecurityStatusList& list = *lists[l];
      if (list.count < SecurityStatusList::kSlots) {
        SecurityStatusSlot& slot = list.slots[list.count++];
        const size_t copied = static_cast<size_t>(std::min<uint64_t>(length, kMaxTextChars));
        std::memcpy(slot.text, data + at + kEntryHeadBytes, 2 * copied);
        slot.text[copied] = L'\0';
        slot.text[SecurityStatusSlot::kTextChars - 1] = L'\0';
        slot.valueB = valueB;
        slot.valueA = valueA;
      }
      // Moves on even when the list was full and the entry dropped, so the next list is read from
      // its right place.
      at += static_cast<size_t>(entryBytes);
    }
  }
  return true;
}

}  // namespace SecurityStatusRecord

namespace {

// A value that is missing, of another type or not valid for unpack gives an all-zero record, not
// null, so readers simply find empty lists.
std::shared_ptr<const SecurityStatusFixed> readStoredRecord() {
  std::shared_ptr<SecurityStatusFixed> record(SecurityStatusRecord::makeFixed());
  std::vector<uint8_t> buffer(sizeof(SecurityStatusFixed));
  DWORD type = 0, size = static_cast<DWORD>(buffer.size());
  if (QvRegQueryValue(HKEY_CURRENT_USER, SecurityStatusRecord::kKey, SecurityStatusRecord::kValueName, &type,
                      buffer.data(), &size, QV_REG_PROTECTED) == 0 &&
      type == REG_BINARY && size <= buffer.size()) {
    SecurityStatusRecord::unpack(buffer.data(), size, *record);
  }
  return record;
}

}  // namespace

// Within a query, the record it wrote is read once for every status code that asks.
CQvProtStatusRegCache::CQvProtStatusRegCache() : record_(QueryReads::securityStatusRecord(&readStoredRecord)) {}

bool CQvProtStatusRegCache::HasStatusId(uint32_t id) const {
  for (const SecurityStatusList* list : {&record_->problems, &record_->protectionAlerts, &record_->informationAlerts}) {
    for (uint32_t i = 0; i < list->count && i < SecurityStatusList::kSlots; ++i) {
      // The id is matched against valueB, the second number of a packed entry; valueA plays no
      // part.
      if (list->slots[i].valueB == id) return true;
    }
  }
  return false;
}
