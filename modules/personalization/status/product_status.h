// What the security center knows of one antivirus or firewall product, or of the Windows
// firewall: its state, whether it is up to date, its display name.
#pragma once

#include <cstdint>

enum ProductState : int32_t {
  STAT_UNKNOWN = -1,
  STAT_NOTINST = 0,
  STAT_INST = 1,
  STAT_ENABLED = 2,
  STAT_DISABLED = 3,
};

enum UpToDateState : int32_t {
  UPTODATE_UNKNOWN = 0,
  UPTODATE_YES = 1,
  UPTODATE_NO = 2,
};

struct ProductStatusRecord {
  static constexpr unsigned kNameChars = 260;
  int32_t state = STAT_UNKNOWN;
  int32_t upToDate = UPTODATE_UNKNOWN;
  wchar_t displayName[kNameChars] = L"";  // terminated; empty when the product reports none

  ProductStatusRecord() = default;
  ProductStatusRecord(int32_t s, int32_t u) : state(s), upToDate(u) {}
  // A product counts as present on the home page when it is enabled or disabled.
  bool present() const { return state == STAT_ENABLED || state == STAT_DISABLED; }
  // Copies at most kNameChars - 1 units of `name` (null: empty).
  void setName(const wchar_t* name);
};

// The goodness order: by state (unknown < not installed < installed < disabled < enabled), then
// by up-to-date state (unknown < no < yes); the name takes no part.
bool productStatusLess(const ProductStatusRecord& a, const ProductStatusRecord& b);

// The enumerator names ("STAT_ENABLED", "UPTODATE_NO", ...); "?" for another value.
const wchar_t* productStateName(int32_t state);
const wchar_t* upToDateName(int32_t upToDate);
