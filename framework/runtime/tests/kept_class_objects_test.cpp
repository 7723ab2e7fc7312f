// Kept class objects: within a scope on a thread with its apartment, a class's object is asked
// of COM once, so a class whose registration goes during the scope is still made; outside the
// scope, on another thread and in a scope begun without an apartment, COM looks it up each time.
#include "runtime/kept_class_objects.h"

#include <windows.h>

#include <thread>

#include <gtest/gtest.h>

#include "analytics_stand_in.h"
#include "norvel_test/saved_registry_key.h"
#include "norvel_test/stand_ins.h"

using namespace Norvel;

namespace {

// The analytics server's stand-in under a class id of the test's own (the suite's class stays
// as the prefix registers it for the other tests).
class KeptClass : public ::testing::Test {
 protected:
  void SetUp() override { registerClass(); }
  void registerClass() {
    const std::wstring server = NorvelTest::testProgramFolder() + L"\\QvAnalyticsStandIn.dll";
    ASSERT_EQ(ERROR_SUCCESS,
              RegSetKeyValueW(HKEY_LOCAL_MACHINE, (key_ + L"\\InprocServer32").c_str(), nullptr, REG_SZ,
                              server.c_str(), static_cast<DWORD>((server.size() + 1) * sizeof(wchar_t))));
    ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_LOCAL_MACHINE, (key_ + L"\\InprocServer32").c_str(),
                                             L"ThreadingModel", REG_SZ, L"Both", sizeof(L"Both")));
  }
  void unregisterClass() { ASSERT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_LOCAL_MACHINE, key_.c_str())); }
  static HRESULT make() {
    ComPtr<IUnknown> object;
    const HRESULT hr = createKeptInstance(AnalyticsStandIn::kKeptProbeClsid, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                          object.putVoid());
    return SUCCEEDED(hr) && !object ? E_POINTER : hr;
  }
  static std::wstring classKey() {
    wchar_t text[40] = L"";
    StringFromGUID2(AnalyticsStandIn::kKeptProbeClsid, text, 40);
    return std::wstring(L"Software\\Classes\\CLSID\\") + text;
  }

  std::wstring key_ = classKey();
  NorvelTest::SavedRegistryKey saved_{HKEY_LOCAL_MACHINE, key_};
};

TEST_F(KeptClass, OnceAScopeOnItsOwnThread) {
  ScopedCoInit com;
  ASSERT_EQ(S_OK, make());
  {
    KeptClassObjects scope;
    EXPECT_TRUE(scope.keeps());
    EXPECT_EQ(S_OK, make());
    unregisterClass();
    EXPECT_EQ(S_OK, make()) << "the kept class object makes it";
    HRESULT elsewhere = S_OK;
    std::thread([&] {
      ScopedCoInit own;
      elsewhere = make();
    }).join();
    EXPECT_TRUE(FAILED(elsewhere)) << "another thread asks COM";
  }
  EXPECT_TRUE(FAILED(make())) << "outside the scope COM looks the class up";
  registerClass();
  KeptClassObjects next;
  EXPECT_EQ(S_OK, make());
}

TEST_F(KeptClass, NothingKeptWithoutAnApartment) {
  KeptClassObjects scope;
  EXPECT_FALSE(scope.keeps());
  ScopedCoInit com;  // begun inside the scope: it could end before the scope does
  EXPECT_EQ(S_OK, make());
  unregisterClass();
  EXPECT_TRUE(FAILED(make()));
}

}  // namespace
