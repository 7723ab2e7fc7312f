// The security center's COM stand-in (testbed/securitycenter) for the unit tests: loaded by
// path from the test program's folder and asked for its classes directly, because a test's
// HKLM sandbox hides the classes registered in the prefix. The stand-in reads its control
// values under the sandbox, and records every call in a file of the test's own.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "base/unique_handle.h"
#include "norvel_test/hklm_sandbox.h"
#include "norvel_test/temp_folder.h"
#include "wsc_call_log.h"
#include "wsc_platform_api.h"

namespace WscTest {

class StandInComAPI : public Norvel::WscComAPI {
 public:
  StandInComAPI();
  HRESULT createStatusObject(REFIID iid, void** out) override;
  HRESULT createProductList(Norvel::Wsc::IWSCProductList** out) override;
  // The answer of every remediation check (0: accepted); the paths checked are kept.
  uint32_t checkRemediationProgram(const wchar_t* path) override;
  // No wait: the waits are kept.
  void sleep(DWORD milliseconds) override;

  std::atomic<HRESULT> creationFailure{S_OK};
  std::atomic<uint32_t> programAnswer{0};
  std::vector<std::wstring> programsChecked();
  std::vector<DWORD> sleeps();

 private:
  HRESULT create(REFCLSID clsid, REFIID iid, void** out);
  Norvel::UniqueModule library_;
  std::mutex lock_;
  std::vector<std::wstring> programsChecked_;
  std::vector<DWORD> sleeps_;
};

// An HKLM sandbox in which the stand-in records into a file of the test's own.
class StandInSandbox {
 public:
  StandInSandbox();
  bool ok() const { return sandbox_.ok(); }
  std::vector<std::string> calls(const std::string& prefix = "") const;
  std::vector<WscStandIn::CallRecord> records() const;
  // A product of the list of `type` at `index`.
  static void setProduct(uint32_t type, int index, const std::wstring& name, DWORD state, DWORD signature,
                         const std::wstring& remediation, const std::wstring& timestamp);
  // The stand-in's method "<Interface>.<Method>" answers `hr` (`times` times; 0: always).
  static void fail(const std::wstring& method, HRESULT hr, DWORD times = 0);
  // The registration mask as the module stores it (protected), or absent.
  static void setMask(DWORD mask);
  static bool maskIs(DWORD& mask);

 private:
  NorvelTest::HklmSandbox sandbox_;
  NorvelTest::TempFolder folder_{L"wscunit"};
  std::wstring log_;
};

}  // namespace WscTest
