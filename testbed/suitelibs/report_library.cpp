// Stand-in of a report library of the suite's partner: statistics for the home page's rotation,
// scripted and recorded under HKLM "SOFTWARE\Quorva\QWK\TestStandIns\ReportDll" (suite_libs.h).
#include <windows.h>

#include <cwchar>
#include <string>

#include "suite_libs.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) SuiteLibs::countCall(SuiteLibs::kReportKey, L"Loads");
  if (reason == DLL_PROCESS_DETACH) SuiteLibs::countCall(SuiteLibs::kReportKey, L"Frees");
  return TRUE;
}

extern "C" HRESULT WINAPI GetRotationStatsCount(DWORD* count) {
  using namespace SuiteLibs;
  if (count == nullptr) return E_POINTER;
  const DWORD answer = readDword(kReportKey, L"CountAnswer", 0);
  if (answer != 0) return static_cast<HRESULT>(answer);
  *count = readDword(kReportKey, L"Count", 0);
  return S_OK;
}

extern "C" HRESULT WINAPI GetRotationStats(DWORD index, wchar_t* text, DWORD textSize, wchar_t* value,
                                           DWORD valueSize) {
  using namespace SuiteLibs;
  appendEntry(kReportKey, L"Indexes", std::to_wstring(index));
  if (text == nullptr || value == nullptr || textSize == 0 || valueSize == 0) return E_POINTER;
  if (readDword(kReportKey, L"FailIndex", 0xFFFFFFFF) == index) return E_FAIL;
  swprintf(text, textSize, L"Report statistic %lu", static_cast<unsigned long>(index));
  swprintf(value, valueSize, L"%lu", static_cast<unsigned long>(index * 10));
  return S_OK;
}
