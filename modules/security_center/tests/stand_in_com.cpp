#include "stand_in_com.h"

#include "base/qv_registry.h"
#include "norvel_test/stand_ins.h"
#include "wsc_stand_in.h"
#include "wsc_status_api.h"

namespace WscTest {

StandInComAPI::StandInComAPI()
    : library_(LoadLibraryW((NorvelTest::testProgramFolder() + L"\\WscStandIn.dll").c_str())) {}

HRESULT StandInComAPI::create(REFCLSID clsid, REFIID iid, void** out) {
  *out = nullptr;
  if (FAILED(creationFailure.load())) return creationFailure.load();
  if (!library_) return REGDB_E_CLASSNOTREG;
  using GetClassObject = HRESULT(__stdcall*)(REFCLSID, REFIID, void**);
  auto entry = reinterpret_cast<GetClassObject>(GetProcAddress(library_.get(), "DllGetClassObject"));
  if (entry == nullptr) return CO_E_ERRORINDLL;
  IClassFactory* factory = nullptr;
  HRESULT hr = entry(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  hr = factory->CreateInstance(nullptr, iid, out);
  factory->Release();
  return hr;
}

HRESULT StandInComAPI::createStatusObject(REFIID iid, void** out) {
  return create(Norvel::Wsc::CLSID_WscStatus, iid, out);
}

HRESULT StandInComAPI::createProductList(Norvel::Wsc::IWSCProductList** out) {
  return create(Norvel::Wsc::CLSID_WSCProductList, Norvel::Wsc::IID_IWSCProductList, reinterpret_cast<void**>(out));
}

uint32_t StandInComAPI::checkRemediationProgram(const wchar_t* path) {
  std::lock_guard<std::mutex> lock(lock_);
  programsChecked_.push_back(path != nullptr ? path : L"");
  return programAnswer.load();
}

void StandInComAPI::sleep(DWORD milliseconds) {
  std::lock_guard<std::mutex> lock(lock_);
  sleeps_.push_back(milliseconds);
}

std::vector<std::wstring> StandInComAPI::programsChecked() {
  std::lock_guard<std::mutex> lock(lock_);
  return programsChecked_;
}

std::vector<DWORD> StandInComAPI::sleeps() {
  std::lock_guard<std::mutex> lock(lock_);
  return sleeps_;
}

StandInSandbox::StandInSandbox() : log_(folder_ / L"calls.jsonl") {
  NorvelTest::HklmSandbox::setText(WscStandIn::kControlKey, WscStandIn::kCallLogValue, log_);
}

std::vector<std::string> StandInSandbox::calls(const std::string& prefix) const {
  return WscStandIn::callLines(log_, prefix);
}

std::vector<WscStandIn::CallRecord> StandInSandbox::records() const { return WscStandIn::readCallLog(log_); }

void StandInSandbox::setProduct(uint32_t type, int index, const std::wstring& name, DWORD state, DWORD signature,
                                const std::wstring& remediation, const std::wstring& timestamp) {
  const std::wstring key =
      std::wstring(WscStandIn::kProductsKey) + L"\\" + std::to_wstring(type) + L"\\" + std::to_wstring(index);
  NorvelTest::HklmSandbox::setText(key, L"Name", name);
  NorvelTest::HklmSandbox::setDword(key, L"State", state);
  NorvelTest::HklmSandbox::setDword(key, L"Signature", signature);
  NorvelTest::HklmSandbox::setText(key, L"Remediation", remediation);
  NorvelTest::HklmSandbox::setText(key, L"Timestamp", timestamp);
}

void StandInSandbox::fail(const std::wstring& method, HRESULT hr, DWORD times) {
  NorvelTest::HklmSandbox::setDword(WscStandIn::kFailKey, method.c_str(), static_cast<DWORD>(hr));
  if (times != 0) NorvelTest::HklmSandbox::setDword(WscStandIn::kFailKey, (method + L".Times").c_str(), times);
}

void StandInSandbox::setMask(DWORD mask) {
  QvRegSetValue(HKEY_LOCAL_MACHINE, Norvel::kRegistrationMaskKey, Norvel::kRegistrationMaskValue, REG_DWORD, &mask,
                sizeof mask, QV_REG_PROTECTED);
}

bool StandInSandbox::maskIs(DWORD& mask) {
  DWORD size = sizeof mask;
  DWORD type = 0;
  return QvRegQueryValue(HKEY_LOCAL_MACHINE, Norvel::kRegistrationMaskKey, Norvel::kRegistrationMaskValue, &type,
                         &mask, &size, QV_REG_PROTECTED) == ERROR_SUCCESS;
}

}  // namespace WscTest
