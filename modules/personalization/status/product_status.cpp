#include "status/product_status.h"

#include <cwchar>

namespace {

int stateRank(int32_t state) {
  switch (state) {
    case STAT_UNKNOWN: return 0;
    case STAT_NOTINST: return 1;
    case STAT_INST: return 2;
    case STAT_DISABLED: return 3;
    case STAT_ENABLED: return 4;
    default: return -1;
  }
}

int upToDateRank(int32_t upToDate) {
  switch (upToDate) {
    case UPTODATE_UNKNOWN: return 0;
    case UPTODATE_NO: return 1;
    case UPTODATE_YES: return 2;
    default: return -1;
  }
}

}  // namespace

void ProductStatusRecord::setName(const wchar_t* name) {
  size_t length = name != nullptr ? wcsnlen(name, kNameChars - 1) : 0;
  if (length > 0) wmemcpy(displayName, name, length);
  displayName[length] = L'\0';
}

bool productStatusLess(const ProductStatusRecord& a, const ProductStatusRecord& b) {
  if (stateRank(a.state) != stateRank(b.state)) return stateRank(a.state) < stateRank(b.state);
  return upToDateRank(a.upToDate) < upToDateRank(b.upToDate);
}

const wchar_t* productStateName(int32_t state) {
  switch (state) {
    case STAT_UNKNOWN: return L"STAT_UNKNOWN";
    case STAT_NOTINST: return L"STAT_NOTINST";
    case STAT_INST: return L"STAT_INST";
    case STAT_ENABLED: return L"STAT_ENABLED";
    case STAT_DISABLED: return L"STAT_DISABLED";
    default: return L"?";
  }
}

const wchar_t* upToDateName(int32_t upToDate) {
  switch (upToDate) {
    case UPTODATE_UNKNOWN: return L"UPTODATE_UNKNOWN";
    case UPTODATE_YES: return L"UPTODATE_YES";
    case UPTODATE_NO: return L"UPTODATE_NO";
    default: return L"?";
  }
}
