// Stand-in for a partner's URL-handler plug-in; see suite_libs.h.
#include <windows.h>
#include <oleauto.h>

#include <cstdint>

#include "suite_libs.h"

extern "C" HRESULT WINAPI UrlHandler(const wchar_t* link, BSTR extraQuery, uint8_t* continueFlag, LONG* result) {
  SuiteLibs::countCall(SuiteLibs::kUrlHandlerKey, L"Calls");
  SuiteLibs::writeText(SuiteLibs::kUrlHandlerKey, L"Link", link != nullptr ? link : L"(null)");
  SuiteLibs::writeText(SuiteLibs::kUrlHandlerKey, L"Extra", extraQuery != nullptr ? extraQuery : L"(null)");
  SuiteLibs::writeDword(SuiteLibs::kUrlHandlerKey, L"ContinueGiven", continueFlag != nullptr ? *continueFlag : 0xFF);
  if (continueFlag != nullptr) {
    *continueFlag = static_cast<uint8_t>(SuiteLibs::readDword(SuiteLibs::kUrlHandlerKey, L"Continue", 1));
  }
  if (result != nullptr) *result = static_cast<LONG>(SuiteLibs::readDword(SuiteLibs::kUrlHandlerKey, L"Result", 0));
  return static_cast<HRESULT>(SuiteLibs::readDword(SuiteLibs::kUrlHandlerKey, L"Return", 0));
}
