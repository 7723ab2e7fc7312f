// The wrappers over the cloud client and its cache: against substitutes (what a wrapper does
// before, between and after calls), and against the registered stand-ins in the test prefix.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/com_owners.h"
#include "norvel_test/saved_registry_key.h"
#include "suite/nvb_client_api_wrapper.h"
#include "suite/nvb_generic_cache_object_api.h"
#include "suite/suite_com.h"

namespace {

using Norvel::UniqueBstr;

// A substitute client that counts its references and calls.
class FakeClient : public Norvel::IQvNVBClient {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE Reserved3() override { return record(3); }
  HRESULT STDMETHODCALLTYPE ReportEvent(BSTR) override { return record(4); }
  HRESULT STDMETHODCALLTYPE Reserved5() override { return record(5); }
  HRESULT STDMETHODCALLTYPE Reserved6() override { return record(6); }
  HRESULT STDMETHODCALLTYPE Reserved7() override { return record(7); }
  HRESULT STDMETHODCALLTYPE Reserved8() override { return record(8); }
  HRESULT STDMETHODCALLTYPE Reserved9() override { return record(9); }
  HRESULT STDMETHODCALLTYPE PassThrough10(BSTR, BSTR*) override { return record(10); }
  HRESULT STDMETHODCALLTYPE SetEnrollmentData(BSTR, BSTR, VARIANT_BOOL flag) override {
    lastFlag = flag;
    return record(11);
  }
  HRESULT STDMETHODCALLTYPE PassThrough12(BSTR, BSTR, BSTR*, LONG value) override {
    lastValue = value;
    return record(12);
  }
  HRESULT STDMETHODCALLTYPE PassThrough13(BSTR, BSTR*) override { return record(13); }
  HRESULT STDMETHODCALLTYPE PassThrough14(BSTR, BSTR, BSTR*) override { return record(14); }
  HRESULT STDMETHODCALLTYPE PassThrough15(BSTR, BSTR*) override { return record(15); }
  HRESULT STDMETHODCALLTYPE GetClientId(BSTR, BSTR*) override { return record(16); }
  HRESULT STDMETHODCALLTYPE Reserved17() override { return record(17); }
  HRESULT STDMETHODCALLTYPE GetPolicy(BSTR, BSTR, BSTR*) override { return record(18); }

  HRESULT record(int position) {
    lastPosition = position;
    ++calls;
    return 0x00000100 + position;  // each position answers its own success code
  }
  ULONG refs = 0;
  int calls = 0;
  int lastPosition = 0;
  VARIANT_BOOL lastFlag = 0x1234;
  LONG lastValue = 0;
};

class FakeCache : public Norvel::IQvNVBGenericCache {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE Reserved3() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved4() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved5() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved6() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE PassThrough7(BSTR, BSTR, BSTR*) override { return ++calls, 0x107; }
  HRESULT STDMETHODCALLTYPE GetData(BSTR, BSTR, BSTR*) override { return ++calls, 0x108; }
  ULONG refs = 0;
  int calls = 0;
};

// How the substitute creation answers.
enum class Creation { Object, SuccessWithoutObject, Failure };

template <typename Wrapper, typename Fake>
class Substituted : public Wrapper {
 public:
  Substituted(Fake& fake, Creation creation) : fake_(fake), creation_(creation) {}
  int creations = 0;

 protected:
  HRESULT createInstance(void** out) override {
    ++creations;
    switch (creation_) {
      case Creation::Object:
        fake_.AddRef();
        *out = &fake_;
        return S_OK;
      case Creation::SuccessWithoutObject:
        *out = nullptr;
        return S_OK;
      case Creation::Failure:
        *out = nullptr;
        return REGDB_E_CLASSNOTREG;
    }
    return E_FAIL;
  }

 private:
  Fake& fake_;
  Creation creation_;
};

using SubstitutedClient = Substituted<CloudEnlist::NVBClientAPIWrapper, FakeClient>;
using SubstitutedCache = Substituted<CloudEnlist::NVBGenericCacheObjectAPI, FakeCache>;

// Every forwarding operation of the client wrapper, with the position it must reach.
struct Forwarding {
  int position;
  HRESULT (*call)(CloudEnlist::NVBClientAPIWrapper&);
};
const Forwarding kForwardings[] = {
    {4, [](CloudEnlist::NVBClientAPIWrapper& w) { return w.ReportEvent(nullptr); }},
    {10, [](CloudEnlist::NVBClientAPIWrapper& w) { return w.PassThrough10(nullptr, nullptr); }},
    {11, [](CloudEnlist::NVBClientAPIWrapper& w) { return w.SetEnrollmentData(nullptr, nullptr, false); }},
    {12, [](CloudEnlist::NVBClientAPIWrapper& w) { return w.PassThrough12(nullptr, nullptr, nullptr, 77); }},
    {13, [](CloudEnlist::NVBClientAPIWrapper& w) { return w.PassThrough13(nullptr, nullptr); }},
    {14, [](CloudEnlist::NVBClientAPIWrapper& w) { return w.PassThrough14(nullptr, nullptr, nullptr); }},
    {15, [](CloudEnlist::NVBClientAPIWrapper& w) { return w.PassThrough15(nullptr, nullptr); }},
    {16, [](CloudEnlist::NVBClientAPIWrapper& w) { return w.GetClientId(nullptr, nullptr); }},
    {18, [](CloudEnlist::NVBClientAPIWrapper& w) { return w.GetPolicy(nullptr, nullptr, nullptr); }},
};

TEST(NVBClientAPIWrapper, ForwardsOnlyWhileInitialisedAndKeepsTheFirstInterface) {
  FakeClient fake;
  {
    SubstitutedClient wrapper(fake, Creation::Object);
    for (const auto& f : kForwardings) {
      EXPECT_EQ(E_POINTER, f.call(wrapper)) << "position " << f.position;
    }
    EXPECT_EQ(0, fake.calls) << "an uninitialised wrapper called its interface";
    wrapper.Release();  // nothing held: nothing released
    EXPECT_FALSE(wrapper.IsInitialized());

    ASSERT_EQ(S_OK, wrapper.Initialize());
    EXPECT_TRUE(wrapper.IsInitialized());
    EXPECT_EQ(1u, fake.refs);
    EXPECT_EQ(E_UNEXPECTED, wrapper.Initialize());
    EXPECT_EQ(1, wrapper.creations) << "a second Initialize created another object";
    EXPECT_EQ(1u, fake.refs);
    for (const auto& f : kForwardings) {
      EXPECT_EQ(0x100 + f.position, f.call(wrapper)) << "position " << f.position;
      EXPECT_EQ(f.position, fake.lastPosition);
    }
    EXPECT_EQ(VARIANT_FALSE, fake.lastFlag);
    EXPECT_EQ(77, fake.lastValue);
    ASSERT_EQ(0x10B, wrapper.SetEnrollmentData(nullptr, nullptr, true));
    EXPECT_EQ(VARIANT_TRUE, fake.lastFlag) << "the flag crosses as a 16-bit boolean";

    wrapper.Release();
    EXPECT_FALSE(wrapper.IsInitialized());
    EXPECT_EQ(0u, fake.refs);
    const int calls = fake.calls;
    EXPECT_EQ(E_POINTER, wrapper.GetClientId(nullptr, nullptr));
    EXPECT_EQ(calls, fake.calls);
  }
  EXPECT_EQ(0u, fake.refs) << "the destructor after Release released again";
}

TEST(NVBClientAPIWrapper, DestructorReleasesTheInterface) {
  FakeClient fake;
  {
    SubstitutedClient wrapper(fake, Creation::Object);
    ASSERT_EQ(S_OK, wrapper.Initialize());
    EXPECT_EQ(1u, fake.refs);
  }
  EXPECT_EQ(0u, fake.refs);
}

TEST(ComServerWrappers, CreationResults) {
  struct Case {
    Creation creation;
    HRESULT expected;
  } cases[] = {{Creation::SuccessWithoutObject, E_POINTER}, {Creation::Failure, REGDB_E_CLASSNOTREG}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.creation));
    FakeClient client;
    SubstitutedClient clientWrapper(client, c.creation);
    EXPECT_EQ(c.expected, clientWrapper.Initialize());
    EXPECT_FALSE(clientWrapper.IsInitialized());
    EXPECT_EQ(E_POINTER, clientWrapper.SetEnrollmentData(nullptr, nullptr, false));
    FakeCache cache;
    SubstitutedCache cacheWrapper(cache, c.creation);
    EXPECT_EQ(c.expected, cacheWrapper.Initialize());
    EXPECT_FALSE(cacheWrapper.IsInitialized());
    EXPECT_EQ(E_POINTER, cacheWrapper.GetData(nullptr, nullptr, nullptr));
    EXPECT_EQ(0, client.calls + cache.calls);
  }
}

TEST(NVBGenericCacheObjectAPI, ForwardsOnlyWhileInitialised) {
  FakeCache fake;
  {
    SubstitutedCache wrapper(fake, Creation::Object);
    EXPECT_EQ(E_POINTER, wrapper.GetData(nullptr, nullptr, nullptr));
    EXPECT_EQ(E_POINTER, wrapper.PassThrough7(nullptr, nullptr, nullptr));
    EXPECT_EQ(0, fake.calls);
    ASSERT_EQ(S_OK, wrapper.Initialize());
    EXPECT_EQ(E_UNEXPECTED, wrapper.Initialize());
    EXPECT_EQ(1u, fake.refs);
    EXPECT_EQ(0x108, wrapper.GetData(nullptr, nullptr, nullptr));
    EXPECT_EQ(0x107, wrapper.PassThrough7(nullptr, nullptr, nullptr));
    wrapper.Release();
    EXPECT_EQ(0u, fake.refs);
    wrapper.Release();
  }
  EXPECT_EQ(0u, fake.refs);
}

// The real wrappers against the stand-ins registered in the test prefix, whose data is put back
// as it was.
class RegisteredStandIns : public ::testing::Test {
 protected:
  void SetUp() override {
    client_.remove();
    cache_.remove();
    ASSERT_TRUE(apartment_.succeeded());
  }
  static bool setText(const std::wstring& key, const wchar_t* name, const wchar_t* value) {
    return RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), name, REG_SZ, value,
                           static_cast<DWORD>((wcslen(value) + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
  }
  static std::wstring text(const std::wstring& key, const wchar_t* name) {
    wchar_t buffer[256] = L"(none)";
    DWORD size = sizeof(buffer);
    RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), name, RRF_RT_REG_SZ, nullptr, buffer, &size);
    return buffer;
  }

  const std::wstring clientKey_ = L"SOFTWARE\\Quorva\\QWK\\TestStandIns\\CloudClient";
  const std::wstring cacheKey_ = L"SOFTWARE\\Quorva\\QWK\\TestStandIns\\CloudCache";
  NorvelTest::SavedRegistryKey client_{HKEY_LOCAL_MACHINE, clientKey_};
  NorvelTest::SavedRegistryKey cache_{HKEY_LOCAL_MACHINE, cacheKey_};
  Norvel::ScopedCoInit apartment_{COINIT_MULTITHREADED};
};

TEST_F(RegisteredStandIns, CloudClientAnswersItsPositions) {
  CloudEnlist::NVBClientAPIWrapper client;
  ASSERT_EQ(S_OK, client.Initialize());
  UniqueBstr appId = UniqueBstr::from(Norvel::kCloudApplicationId);
  UniqueBstr policyName = UniqueBstr::from(L"some.policy");
  UniqueBstr policy;
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_NOT_FOUND), client.GetPolicy(appId.get(), policyName.get(), policy.put()));
  EXPECT_FALSE(policy);
  ASSERT_TRUE(setText(clientKey_ + L"\\Policies", L"some.policy", LR"({"A":"HKLM\x\v"})"));
  EXPECT_EQ(S_OK, client.GetPolicy(appId.get(), policyName.get(), policy.put()));
  EXPECT_EQ(LR"({"A":"HKLM\x\v"})", policy.str());
  UniqueBstr other = UniqueBstr::from(L"another-application");
  EXPECT_EQ(E_INVALIDARG, client.GetPolicy(other.get(), policyName.get(), policy.put()));

  UniqueBstr data = UniqueBstr::from(LR"({"a":"1"})");
  EXPECT_EQ(S_OK, client.SetEnrollmentData(appId.get(), data.get(), false));
  ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_LOCAL_MACHINE, clientKey_.c_str(), L"EnrollmentStatus", REG_DWORD,
                                           "\x05\x40\x00\x80", 4));  // 0x80004005
  EXPECT_EQ(E_FAIL, client.SetEnrollmentData(appId.get(), data.get(), true));
  EXPECT_EQ(LR"({"a":"1"})", text(clientKey_ + L"\\Enrollments\\0001", L"Data"));
  EXPECT_EQ(Norvel::kCloudApplicationId, text(clientKey_ + L"\\Enrollments\\0002", L"AppId"));
  DWORD flag = 0;
  DWORD size = sizeof(flag);
  RegGetValueW(HKEY_LOCAL_MACHINE, (clientKey_ + L"\\Enrollments\\0002").c_str(), L"Flag", RRF_RT_REG_DWORD, nullptr,
               &flag, &size);
  EXPECT_EQ(0xFFFFu, flag) << "a refused call is recorded too, its flag as given";

  UniqueBstr event = UniqueBstr::from(LR"({"event":1})");
  EXPECT_EQ(S_OK, client.ReportEvent(event.get()));
  EXPECT_EQ(LR"({"event":1})", text(clientKey_ + L"\\Events\\0001", L"Data"));
  UniqueBstr id;
  EXPECT_EQ(S_OK, client.GetClientId(appId.get(), id.put()));
  EXPECT_EQ(L"CID1", id.str());
  EXPECT_EQ(E_NOTIMPL, client.PassThrough12(appId.get(), appId.get(), id.put(), 1));
}

TEST_F(RegisteredStandIns, GenericCacheAnswersScriptedTexts) {
  CloudEnlist::NVBGenericCacheObjectAPI cache;
  ASSERT_EQ(S_OK, cache.Initialize());
  UniqueBstr owner = UniqueBstr::from(Norvel::kCloudApplicationId);
  UniqueBstr key = UniqueBstr::from(L"NVB_Cohort_V1");
  UniqueBstr data;
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_NOT_FOUND), cache.GetData(owner.get(), key.get(), data.put()));
  ASSERT_TRUE(setText(cacheKey_ + L"\\" + Norvel::kCloudApplicationId, L"NVB_Cohort_V1", LR"({"old":"x"})"));
  EXPECT_EQ(S_OK, cache.GetData(owner.get(), key.get(), data.put()));
  EXPECT_EQ(LR"({"old":"x"})", data.str());
  EXPECT_EQ(E_NOTIMPL, cache.PassThrough7(owner.get(), key.get(), data.put()));
}

}  // namespace
