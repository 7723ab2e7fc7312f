// Stand-in for the suite's catalogue update library "QvCatUpdate.dll" (not COM): it records its
// calls, answers as told, and for a successful fresh-install request writes an update-info
// file in its working folder (updater_stand_in.h says where).
#include <windows.h>

#include <cstdio>
#include <string>

#include "download_libraries.h"
#include "stand_in_records.h"
#include "updater_stand_in.h"

namespace {

using namespace StandInRecords;
using UpdaterStandIn::kCatalogueKey;

// Adds to one list, so a test can check the order of the calls as well as their arguments.
void call(const std::wstring& line) { appendLine(kCatalogueKey, L"Calls", line); }
// A missing value reads as 0, so every call succeeds with S_OK unless a test sets an answer. A
// stored 0x80004005 comes back as E_FAIL.
HRESULT answer(const wchar_t* name) { return static_cast<HRESULT>(readDword(kCatalogueKey, name)); }

// The calls build on each other: Initialize keeps the folder, a successful FreshInstallRequest
// writes the file there and keeps its path, and GetUpdateInfoFilePath hands that path out.
class PackageUpdate final : public IQvPackageUpdate {
 public:
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs_); }
  ULONG STDMETHODCALLTYPE Release() override {
    call(L"Release");
    long left = --refs_;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }
  HRESULT STDMETHODCALLTYPE Initialize(const wchar_t* workingFolder, IQvUpdSetting* setting) override {
    folder_ = workingFolder != nullptr ? workingFolder : L"";
    call(L"Initialize(" + folder_ + (setting != nullptr ? L",setting)" : L",none)"));
    if (setting != nullptr) {
      VARIANT value;
      VariantInit(&value);
      HRESULT hr = setting->QuerySetting(L"ProxyServer", &value);
      // The result is recorded as a signed decimal, so E_FAIL appears as -2147467259.
      call(L"QuerySetting=" + std::to_wstring(static_cast<long>(hr)));
    }
    return answer(L"Initialize.Answer");
  }
  // The reserved methods fill their vtable slots, so that the methods after them keep their
  // places.
  HRESULT STDMETHODCALLTYPE Reserved4() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved5() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetUpdateInfoFilePath(wchar_t* buffer, DWORD capacity) override {
    call(L"GetUpdateInfoFilePath(" + std::to_wstring(capacity) + L")");
    // Any answer but 0 ends the call here, success codes such as S_FALSE included.
    if (HRESULT hr = answer(L"GetUpdateInfoFilePath.Answer")) return hr;
    // The path is empty until a fresh-install request has succeeded. The size leaves out the
    // terminator, so a path of 10 characters needs a capacity of at least 11; wcscpy_s must not be
    // reached with less.
    if (buffer == nullptr || updateInfo_.empty() || updateInfo_.size() >= capacity) return E_FAIL;
    wcscpy_s(buffer, capacity, updateInfo_.c_str());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reserved7() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved8() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved9() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved10() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved11() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE FreshInstallRequest(const wchar_t* request, LONG flag, LONG singlePackage, LONG* status,
                                                LONG* error) override {
    writeText(kCatalogueKey, L"Request", request != nullptr ? request : L"");
    call(L"FreshInstallRequest(" + std::to_wstring(flag) + L"," + std::to_wstring(singlePackage) + L")");
    if (status) *status = static_cast<LONG>(readDword(kCatalogueKey, L"FreshInstall.Status"));
    if (error) *error = static_cast<LONG>(readDword(kCatalogueKey, L"FreshInstall.Error"));
    HRESULT hr = answer(L"FreshInstall.Answer");
    // A negative status stops the call even when the answer is S_OK, but only if the caller passed
    // a status pointer. Either way no file is written and the path kept so far stays as it was.
    if (hr != S_OK || (status && *status < 0)) return hr;
    updateInfo_ = folder_ + L"\\UpdateInfo.xml";
    Norvel::UniqueFileHandle file(
        CreateFileW(updateInfo_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    const char text[] = "<updateinfo><package class=\"default\"><app id=\"BVY\"/></package></updateinfo>\n";
    DWORD written = 0;
    // One less than the array's size, to leave the string's terminating null out of the file.
    if (file) WriteFile(file.get(), text, sizeof(text) - 1, &written, nullptr);
    return hr;
  }

 private:
  // Starts with the reference that GetPackageUpdateInterface hands to its caller.
  long refs_ = 1;
  std::wstring folder_;
  std::wstring updateInfo_;
};

}  // namespace

extern "C" HRESULT WINAPI GetPackageUpdateInterface(IQvPackageUpdate** update) {
  call(L"GetPackageUpdateInterface");
  if (update == nullptr) return E_POINTER;
  *update = nullptr;
  if (HRESULT hr = answer(L"GetInterface.Answer")) return hr;
  *update = new PackageUpdate;
  return S_OK;
}
