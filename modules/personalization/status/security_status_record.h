// The overall security status as other programs of the suite read it: the protected REG_BINARY
// value "SecurityStatus" under HKEY_CURRENT_USER "SOFTWARE\Quorva\QWK\Settings\QvProMgr".
//
// Packed form (little-endian): maximum severity, overall status code, the three entry counts
// (problems, protection alerts, information alerts; each at most 256), the record size (32 plus
// 14 + 2 * L for every entry), then the entries, and 8 zero bytes. An entry is value A, value B,
// the text length L (at most 259), then L + 1 UTF-16 units (the text and its zero).
//
// The fixed form below (405,524 bytes) is what the status computation fills and what the cached
// reader holds.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct SecurityStatusSlot {
  static constexpr unsigned kTextChars = 260;
  wchar_t text[kTextChars];
  uint32_t valueB;  // problem id or alert code
  uint32_t valueA;  // affinity (problems) or alert flag (alerts)
};

struct SecurityStatusList {
  static constexpr unsigned kSlots = 256;
  uint32_t count;
  SecurityStatusSlot slots[kSlots];
};

struct SecurityStatusFixed {
  uint32_t maxSeverity;
  uint32_t statusCode;
  SecurityStatusList problems;
  SecurityStatusList protectionAlerts;
  SecurityStatusList informationAlerts;
};
static_assert(sizeof(SecurityStatusFixed) == 405524, "the fixed form of the security status record");

namespace SecurityStatusRecord {

extern const wchar_t kKey[];        // "SOFTWARE\Quorva\QWK\Settings\QvProMgr" (HKEY_CURRENT_USER)
extern const wchar_t kValueName[];  // "SecurityStatus"
constexpr uint32_t kMaxTextChars = 259;

// A zeroed fixed record on the heap.
std::unique_ptr<SecurityStatusFixed> makeFixed();
// Appends one slot to the list (text cut at kMaxTextChars); false when the list is full.
bool append(SecurityStatusList& list, const std::wstring& text, uint32_t valueB, uint32_t valueA);
// The packed bytes of the record (counts above 256 are taken as 256).
std::vector<uint8_t> pack(const SecurityStatusFixed& record);
// The fixed record from packed bytes: false, with the record left cleared, unless the size field
// equals `size`; the walk stops at an entry that would reach past `size`.
bool unpack(const uint8_t* data, size_t size, SecurityStatusFixed& record);

}  // namespace SecurityStatusRecord

// The cached security status: a snapshot of "SecurityStatus", read when constructed. A missing,
// unreadable or inconsistent value leaves it empty (every count 0).
class CQvProtStatusRegCache {
 public:
  CQvProtStatusRegCache();
  virtual ~CQvProtStatusRegCache() = default;
  CQvProtStatusRegCache(const CQvProtStatusRegCache&) = delete;
  CQvProtStatusRegCache& operator=(const CQvProtStatusRegCache&) = delete;

  // Some stored entry of any list has value B equal to `id`.
  bool HasStatusId(uint32_t id) const;
  const SecurityStatusFixed& record() const { return *record_; }

 private:
  // The record as stored (shared with what the running query kept of it: status/query_reads.h).
  std::shared_ptr<const SecurityStatusFixed> record_;
};
