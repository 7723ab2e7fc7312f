// The account manager stand-in's product-key attributes, reached as the suite's modules reach
// the real server: the class registered in the test prefix, made through the framework's
// validating class factory. The attributes live under HKLM
// "SOFTWARE\Quorva\QWK\TestStandIns\SubMgr\ProductKey", where tests preset them.
#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <string>

#include "runtime/trust_validator.h"
#include "suite/suite_com.h"

namespace {

using namespace Norvel;

const wchar_t kSubMgrKey[] = L"SOFTWARE\\Quorva\\QWK\\TestStandIns\\SubMgr";
const wchar_t kProductKey[] = L"SOFTWARE\\Quorva\\QWK\\TestStandIns\\SubMgr\\ProductKey";
const wchar_t* const kTouched[] = {L"showeula", L"no_such_attribute"};

bool keyExists(const wchar_t* path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

std::optional<std::wstring> readValue(const wchar_t* name) {
  wchar_t buffer[512] = {};
  DWORD size = sizeof buffer;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, kProductKey, name, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS)
    return std::nullopt;
  return std::wstring(buffer);
}

LONG writeValue(const wchar_t* name, const std::wstring& text) {
  return RegSetKeyValueW(HKEY_LOCAL_MACHINE, kProductKey, name, REG_SZ, text.c_str(),
                         static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

class Bstr {
 public:
  explicit Bstr(const wchar_t* text) : value_(SysAllocString(text)) {}
  ~Bstr() { SysFreeString(value_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  operator BSTR() const { return value_; }

 private:
  BSTR value_;
};

// A VARIANT out-parameter that starts as a poison value the callee must clear or replace.
struct PoisonedVariant {
  PoisonedVariant() {
    VariantInit(&value);
    value.vt = VT_I4;
    value.lVal = static_cast<LONG>(0xdeadbeef);
  }
  ~PoisonedVariant() { VariantClear(&value); }
  VARIANT value;
};

// Each test presets "showeula" = "1" and leaves the keys and the values it touched as it found them.
class SubMgrEx : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    hadSubMgr_ = keyExists(kSubMgrKey);
    hadProductKey_ = keyExists(kProductKey);
    for (size_t i = 0; i < std::size(kTouched); ++i) before_[i] = readValue(kTouched[i]);
    RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kProductKey, L"no_such_attribute");
    ASSERT_EQ(ERROR_SUCCESS, writeValue(L"showeula", L"1"));
    void* out = reinterpret_cast<void*>(0xdeadbeef);
    ASSERT_EQ(S_OK, createInstanceViaValidatingFactory(CLSID_QvSubMgr, nullptr, CLSCTX_INPROC_SERVER, IID_IQvSubMgrEx,
                                                       &out));
    ASSERT_NE(nullptr, out);
    manager_ = static_cast<IQvSubMgrEx*>(out);
  }

  void TearDown() override {
    if (manager_) manager_->Release();
    for (size_t i = 0; i < std::size(kTouched); ++i) {
      if (before_[i]) {
        writeValue(kTouched[i], *before_[i]);
      } else {
        RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kProductKey, kTouched[i]);
      }
    }
    if (!hadProductKey_) RegDeleteKeyW(HKEY_LOCAL_MACHINE, kProductKey);  // only when empty again
    if (!hadSubMgr_) RegDeleteKeyW(HKEY_LOCAL_MACHINE, kSubMgrKey);
    CoUninitialize();
  }

  std::wstring get(const wchar_t* name) {
    PoisonedVariant value;
    HRESULT hr = manager_->GetProductKeyAttribute(Bstr(name), &value.value);
    EXPECT_EQ(S_OK, hr) << name;
    EXPECT_EQ(VT_BSTR, value.value.vt) << name;
    return value.value.vt == VT_BSTR && value.value.bstrVal ? value.value.bstrVal : L"<not a BSTR>";
  }

  IQvSubMgrEx* manager_ = nullptr;
  bool hadSubMgr_ = false;
  bool hadProductKey_ = false;
  std::optional<std::wstring> before_[std::size(kTouched)];
};

// What the personalization engine does with the end-user agreement flag: read it, reset it,
// and find it reset, in the stand-in's registry data too.
TEST_F(SubMgrEx, ShowEulaReadResetAndReadBack) {
  EXPECT_EQ(L"1", get(L"showeula"));
  LONG result = static_cast<LONG>(0xdeadbeef);
  EXPECT_EQ(S_OK, manager_->SetProductKeyAttribute(Bstr(L"showeula"), Bstr(L"0"), &result));
  EXPECT_EQ(0, result);
  EXPECT_EQ(L"0", get(L"showeula"));
  EXPECT_EQ(std::optional<std::wstring>(L"0"), readValue(L"showeula"));
}

TEST_F(SubMgrEx, MissingAttributeIsNoBstr) {
  PoisonedVariant value;
  EXPECT_TRUE(SUCCEEDED(manager_->GetProductKeyAttribute(Bstr(L"no_such_attribute"), &value.value)));
  EXPECT_NE(VT_BSTR, value.value.vt);
  EXPECT_EQ(VT_EMPTY, value.value.vt) << "the poison value was left in place";
}

// Null and empty arguments fail without touching anything past the out-parameters.
TEST_F(SubMgrEx, BadArgumentsFail) {
  Bstr name(L"showeula"), empty(L""), zero(L"0");
  {
    PoisonedVariant value;
    EXPECT_EQ(E_POINTER, manager_->GetProductKeyAttribute(nullptr, &value.value));
    EXPECT_EQ(VT_EMPTY, value.value.vt);
    EXPECT_EQ(E_INVALIDARG, manager_->GetProductKeyAttribute(empty, &value.value));
    EXPECT_EQ(VT_EMPTY, value.value.vt);
  }
  EXPECT_EQ(E_POINTER, manager_->GetProductKeyAttribute(name, nullptr));
  LONG result = static_cast<LONG>(0xdeadbeef);
  EXPECT_EQ(E_POINTER, manager_->SetProductKeyAttribute(nullptr, zero, &result));
  EXPECT_EQ(E_INVALIDARG, manager_->SetProductKeyAttribute(empty, zero, &result));
  EXPECT_NE(0, result);
  EXPECT_EQ(E_POINTER, manager_->SetProductKeyAttribute(name, zero, nullptr));
  EXPECT_EQ(std::optional<std::wstring>(L"1"), readValue(L"showeula")) << "a refused call wrote the attribute";
}

// One object answers both account-manager interfaces, each through its own table.
TEST_F(SubMgrEx, SameObjectAnswersTheSubscriptionInterface) {
  IQvSubMgr* subscriptions = nullptr;
  ASSERT_EQ(S_OK, manager_->QueryInterface(IID_IQvSubMgr, reinterpret_cast<void**>(&subscriptions)));
  IUnknown* identityEx = nullptr;
  IUnknown* identity = nullptr;
  ASSERT_EQ(S_OK, manager_->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identityEx)));
  ASSERT_EQ(S_OK, subscriptions->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)));
  EXPECT_EQ(identity, identityEx);
  PoisonedVariant status;
  IUnknown* info = reinterpret_cast<IUnknown*>(0xdeadbeef);
  EXPECT_EQ(S_OK, subscriptions->GetSubInfo(Bstr(L"NO_SUCH_APP"), 0, &status.value, &info));
  EXPECT_EQ(nullptr, info);
  EXPECT_EQ(VT_I4, status.value.vt);
  EXPECT_EQ(7001, status.value.lVal);
  IQvSubMgrEx* back = nullptr;
  ASSERT_EQ(S_OK, subscriptions->QueryInterface(IID_IQvSubMgrEx, reinterpret_cast<void**>(&back)));
  EXPECT_EQ(manager_, back);
  back->Release();
  identity->Release();
  identityEx->Release();
  subscriptions->Release();
}

}  // namespace
