/*
 * Answers application-info calls straight from the registry. make turns the class id into a
 * registry key, lets that key refuse the creation, then gives it to a new AppInfo, which reads its
 * values afresh in each call, so a test can change the data while an object lives. A steered
 * result code goes out through a parameter, apart from the HRESULT. g_alive counts the living
 * objects, and objects() reports it to the library's unload check.
 */
#include "app_info_stand_in.h"

#include <windows.h>

#include <atomic>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "base/unique_handle.h"
#include "qv_application_info.h"
#include "ref_counted.h"

namespace AppInfoStandIn {

namespace {

std::atomic<long> g_alive{0};

// The braced text of a class id takes 38 characters and a terminator, 39 in all, so it fits the
// 40.
std::wstring keyOf(REFCLSID clsid) {
  wchar_t text[40] = {};
  StringFromGUID2(clsid, text, 40);
  return std::wstring(kDataKey) + L"\\" + text;
}

bool readDword(const std::wstring& key, const wchar_t* name, DWORD& out) {
  DWORD size = sizeof out;
  return RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), name, RRF_RT_REG_DWORD, nullptr, &out, &size) == ERROR_SUCCESS;
}

// The size includes the terminator: "ab" takes 3 * 2 = 6 bytes. Null means that the allocation
// failed.
wchar_t* taskText(const std::wstring& text) {
  auto* copy = static_cast<wchar_t*>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (copy != nullptr) memcpy(copy, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  return copy;
}

bool readText(const std::wstring& key, const wchar_t* name, std::wstring& out) {
  wchar_t buffer[1024] = {};
  // One character is held back, so 2046 of the 2048 bytes are offered. A text of more than 1022
  // characters does not fit with its terminator and reads as absent.
  DWORD size = sizeof buffer - sizeof(wchar_t);
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), name, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS)
    return false;
  out = buffer;
  return true;
}

class AppInfo : public StandInCom::RefCounted<Norvel::IQvApplicationInfo> {
 public:
  explicit AppInfo(std::wstring key) : RefCounted(g_alive), key_(std::move(key)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    return queryOwn(iid, Norvel::IID_IQvApplicationInfo, out);
  }
  HRESULT STDMETHODCALLTYPE Reserved3() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved5() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved6() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved7() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved8() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved9() override { return E_NOTIMPL; }

  HRESULT STDMETHODCALLTYPE GetAppName(wchar_t** name, LONG* result) override {
    if (name == nullptr || result == nullptr) return E_POINTER;
    *name = nullptr;
    DWORD value = 0;
    *result = readDword(key_, L"NameResult", value) ? static_cast<LONG>(value) : 0;
    // The value's presence decides, not its content: a stored 0 also ends the call here, with S_OK
    // and a null name. *result is already set by then.
    if (readDword(key_, L"NameHResult", value)) return static_cast<HRESULT>(value);
    std::wstring text;
    if (readText(key_, L"Name", text)) {
      *name = taskText(text);
      if (*name == nullptr) return E_OUTOFMEMORY;
    }
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetAppProperties(DWORD* count, Norvel::QvAppProperty** properties,
                                             LONG* result) override {
    if (count == nullptr || properties == nullptr || result == nullptr) return E_POINTER;
    *count = 0;
    *properties = nullptr;
    DWORD value = 0;
    *result = readDword(key_, L"PropertiesResult", value) ? static_cast<LONG>(value) : 0;
    std::vector<std::pair<std::wstring, std::wstring>> pairs;
    Norvel::UniqueHKey key;
    // Without the subkey the list stays empty, and the call gives S_OK with count 0 and a null
    // array.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (key_ + L"\\Properties").c_str(), 0, KEY_READ, key.put()) == ERROR_SUCCESS) {
      for (DWORD index = 0;; ++index) {
        wchar_t name[256] = {};
        wchar_t data[1024] = {};
        // Both sizes are overwritten by the enumeration, so they are set anew for each value.
        // RegEnumValueW may return text without a terminator; the zeroed buffer and the held-back
        // character supply it.
        DWORD nameChars = 256, type = 0, bytes = sizeof data - sizeof(wchar_t);
        LONG rc = RegEnumValueW(key.get(), index, name, &nameChars, nullptr, &type, reinterpret_cast<BYTE*>(data),
                                &bytes);
        if (rc != ERROR_SUCCESS) break;
        if (type == REG_SZ) pairs.emplace_back(name, data);
      }
    }
    if (pairs.empty()) return S_OK;
    auto* array = static_cast<Norvel::QvAppProperty*>(CoTaskMemAlloc(pairs.size() * sizeof(Norvel::QvAppProperty)));
    if (array == nullptr) return E_OUTOFMEMORY;
    for (size_t i = 0; i < pairs.size(); ++i) {
      array[i].name = taskText(pairs[i].first);
      array[i].value = taskText(pairs[i].second);
    }
    *count = static_cast<DWORD>(pairs.size());
    *properties = array;
    return S_OK;
  }

 private:
  std::wstring key_;
};

}  // namespace

bool serves(REFCLSID clsid) {
  for (const CLSID& served : kClasses) {
    if (IsEqualCLSID(clsid, served)) return true;
  }
  return false;
}

HRESULT make(REFCLSID clsid, REFIID iid, void** out) {
  const std::wstring key = keyOf(clsid);
  DWORD failure = 0;
  // A stored 0 counts as no failure, and creation goes on.
  if (readDword(key, L"CreateResult", failure) && failure != 0) return static_cast<HRESULT>(failure);
  auto* object = new (std::nothrow) AppInfo(key);
  if (object == nullptr) return E_OUTOFMEMORY;
  HRESULT hr = object->QueryInterface(iid, out);
  // Drops the creation reference: after a successful QueryInterface the caller's remains (1, 2,
  // 1); after a failed one this deletes the object.
  object->Release();
  return hr;
}

long objects() { return g_alive; }

}  // namespace AppInfoStandIn
