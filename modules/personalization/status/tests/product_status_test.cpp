// The security center's product states through the WMI and firewall wrappers, with scripted
// products; and what Wine's own WMI and firewall manager answer.
#include "status/win_firewall_status.h"
#include "status/wmi_security_status.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/com_owners.h"
#include "norvel_test/log_capture.h"
#include "norvel_test/saved_registry_key.h"

namespace {

// One scripted WMI object: its properties (VT_BSTR names, VT_I4 states, VT_BOOL flags).
struct FakeObject {
  // An empty optional means that the object lacks the property, and Get then answers
  // WBEM_E_NOT_FOUND. That differs from a state of 0, which is a real value and reads as disabled.
  std::optional<std::wstring> displayName;
  std::optional<LONG> productState;
  std::map<std::wstring, bool> flags;  // old-namespace properties
};

class FakeQuery : public WmiProductQuery {
 public:
  explicit FakeQuery(std::vector<FakeObject> objects) : objects_(std::move(objects)) {}
  // The position starts at -1 and moves before the test, so the caller must call Next once before
  // reading the first object.
  bool Next() override { return ++at_ < static_cast<int>(objects_.size()); }
  HRESULT Get(const wchar_t* property, VARIANT* value) override {
    VariantInit(value);
    const FakeObject& object = objects_.at(at_);
    std::wstring name = property;
    if (name == L"displayName" && object.displayName) {
      value->vt = VT_BSTR;
      // The string is allocated for the caller, who owns the VARIANT and has to clear it.
      value->bstrVal = SysAllocString(object.displayName->c_str());
      return S_OK;
    }
    if (name == L"productState" && object.productState) {
      value->vt = VT_I4;
      value->lVal = *object.productState;
      return S_OK;
    }
    auto flag = object.flags.find(name);
    if (flag != object.flags.end()) {
      value->vt = VT_BOOL;
      // VARIANT_TRUE is -1 and not 1, so the bool is translated and not cast.
      value->boolVal = flag->second ? VARIANT_TRUE : VARIANT_FALSE;
      return S_OK;
    }
    return WBEM_E_NOT_FOUND;
  }

 private:
  std::vector<FakeObject> objects_;
  int at_ = -1;
};

// Hands out a scripted query and notes how the wrapper uses it: the classes asked for and the
// number of queries closed. No list at all makes the query fail; an empty list is a query that
// finds no product.
class FakeSource : public WmiProductSource {
 public:
  FakeSource(bool newNamespace, std::optional<std::vector<FakeObject>> objects)
      : newNamespace_(newNamespace), objects_(std::move(objects)) {}
  bool NewNamespace() const override { return newNamespace_; }
  WmiProductQuery* Query(const wchar_t* className) override {
    asked.push_back(className);
    if (!objects_) return nullptr;
    query_ = std::make_unique<FakeQuery>(*objects_);
    return query_.get();
  }
  void CloseQuery(WmiProductQuery* query) override {
    // Closing must name the query handed out last. Ownership stays with query_, so the call is
    // just counted.
    EXPECT_EQ(query, query_.get());
    ++closed;
  }
  std::vector<std::wstring> asked;
  int closed = 0;

 private:
  bool newNamespace_;
  std::optional<std::vector<FakeObject>> objects_;
  std::unique_ptr<FakeQuery> query_;
};

struct WmiCase {
  const char* name;
  bool newNamespace;
  std::optional<std::vector<FakeObject>> objects;  // none: the query fails
  bool withUpToDate;
  int32_t state;
  int32_t upToDate;
  const wchar_t* displayName;
};

// States with 0x1000 read as enabled and those without as disabled; 0x10 means out of date. So
// 0x1010 is enabled but out of date, or of unknown age when no up-to-date name is passed. Among
// several products, enabled but out of date beats disabled, and between equals the first one
// stays. In the old namespace the two flags take the place of the state.
TEST(GetWMIStatus, PicksTheBestProduct) {
  const WmiCase cases[] = {
      {"no connection or query", true, std::nullopt, true, STAT_UNKNOWN, UPTODATE_UNKNOWN, L""},
      {"no product", true, std::vector<FakeObject>{}, true, STAT_NOTINST, UPTODATE_UNKNOWN, L""},
      {"0x1000", true, std::vector<FakeObject>{{L"AV", 0x1000, {}}}, true, STAT_ENABLED, UPTODATE_YES, L"AV"},
      {"0x1010", true, std::vector<FakeObject>{{L"AV", 0x1010, {}}}, true, STAT_ENABLED, UPTODATE_NO, L"AV"},
      {"0x0", true, std::vector<FakeObject>{{L"AV", 0x0, {}}}, true, STAT_DISABLED, UPTODATE_YES, L"AV"},
      {"no up-to-date property", true, std::vector<FakeObject>{{L"FW", 0x1010, {}}}, false, STAT_ENABLED,
       UPTODATE_UNKNOWN, L"FW"},
      {"no state", true, std::vector<FakeObject>{{L"AV", std::nullopt, {}}}, true, STAT_INST, UPTODATE_UNKNOWN, L"AV"},
      {"disabled, then enabled but out of date", true,
       std::vector<FakeObject>{{L"Off", 0x0, {}}, {L"Old", 0x1010, {}}}, true, STAT_ENABLED, UPTODATE_NO, L"Old"},
      {"two enabled and up to date: the first one's name", true,
       std::vector<FakeObject>{{L"First", 0x1000, {}}, {L"Second", 0x1000, {}}}, true, STAT_ENABLED, UPTODATE_YES,
       L"First"},
      {"a long name is cut", true, std::vector<FakeObject>{{std::wstring(300, L'n'), 0x1000, {}}}, true, STAT_ENABLED,
       UPTODATE_YES, nullptr},
      {"old namespace, switched off", false,
       std::vector<FakeObject>{{L"Old AV", std::nullopt, {{L"onAccessScanningEnabled", false}}}}, true,
       STAT_DISABLED, UPTODATE_UNKNOWN, L"Old AV"},
      {"old namespace, on and up to date", false,
       std::vector<FakeObject>{
           {L"Old AV", std::nullopt, {{L"onAccessScanningEnabled", true}, {L"productUptoDate", true}}}},
       true, STAT_ENABLED, UPTODATE_YES, L"Old AV"},
      {"old namespace, on and out of date", false,
       std::vector<FakeObject>{
           {L"Old AV", std::nullopt, {{L"onAccessScanningEnabled", true}, {L"productUptoDate", false}}}},
       true, STAT_ENABLED, UPTODATE_NO, L"Old AV"},
      {"old namespace, no enabled property", false, std::vector<FakeObject>{{L"Old AV", std::nullopt, {}}}, true,
       STAT_INST, UPTODATE_UNKNOWN, L"Old AV"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSource source(c.newNamespace, c.objects);
    ProductStatusRecord record = GetWMIStatus(source, L"AntiVirusProduct", L"onAccessScanningEnabled",
                                              c.withUpToDate ? L"productUptoDate" : nullptr);
    EXPECT_EQ(record.state, c.state);
    EXPECT_EQ(record.upToDate, c.upToDate);
    if (c.displayName) {
      EXPECT_STREQ(record.displayName, c.displayName);
    } else {
      // 300 characters go in and 259 come out, still with a terminator, or this conversion would
      // not stop there.
      EXPECT_EQ(std::wstring(record.displayName), std::wstring(259, L'n'));
    }
    EXPECT_EQ(source.asked, std::vector<std::wstring>{L"AntiVirusProduct"});
    // An opened query is closed once, even if it holds no product: the optional tests true for an
    // empty list and false for nullopt alone.
    EXPECT_EQ(source.closed, c.objects ? 1 : 0);
  }
}

// The checks cover the level as well as the text: 1 for the course of the call, 2 for what could
// not be read. One log serves three calls and is cleared between them, so that no record of an
// earlier call can satisfy a later check.
TEST(GetWMIStatus, LogRecords) {
  NorvelTest::LogCapture log;
  FakeSource none(true, std::nullopt);
  GetWMIStatus(none, L"FirewallProduct", L"enabled", nullptr);
  EXPECT_TRUE(log.has(1, L"GetWMIStatus", L"Entering GetWMIStatus(L\"FirewallProduct\", L\"enabled\", NULL)"));
  EXPECT_TRUE(log.has(2, L"GetWMIStatus", L"Failed to open WMI DB 'FirewallProduct'"));
  EXPECT_TRUE(log.has(1, L"GetWMIStatus", L"GetWMIStatus returns { STAT_UNKNOWN, UPTODATE_UNKNOWN }"));
  log.clear();
  FakeSource one(true, std::vector<FakeObject>{{L"AV", std::nullopt, {}}});
  GetWMIStatus(one, L"AntiVirusProduct", L"onAccessScanningEnabled", L"productUptoDate");
  EXPECT_TRUE(log.has(1, L"GetWMIStatus", L"Windows Vista SP1 detected!"));
  EXPECT_TRUE(log.has(2, L"GetWMIStatus", L"Vista SP1 product state is missing"));
  EXPECT_TRUE(log.has(1, L"GetWMIStatus", L"Product found: { STAT_INST, UPTODATE_UNKNOWN }"));
  log.clear();
  // The old namespace with the scanning flag but no up-to-date flag: the product still counts as
  // enabled, and its age stays unknown.
  FakeSource old(false, std::vector<FakeObject>{{L"AV", std::nullopt, {{L"onAccessScanningEnabled", true}}}});
  GetWMIStatus(old, L"AntiVirusProduct", L"onAccessScanningEnabled", L"productUptoDate");
  EXPECT_TRUE(log.has(2, L"GetWMIStatus", L"Cannot get property 'productUptoDate'"));
  const auto* record = log.find(L"GetWMIStatus returns { STAT_ENABLED, UPTODATE_UNKNOWN }");
  ASSERT_NE(record, nullptr) << log.dump();
  EXPECT_EQ(record->file, L"..\\..\\QWKShim\\WardkeepShim\\WMISecurityStatus");
}

// ---- The Windows firewall through scripted manager objects ----

template <class Interface>
class FakeDispatch : public Interface {
 public:
  // Answers for IUnknown and IDispatch and refuses other ids, the scripted interface's own
  // included, so the wrapper has to use the pointers it is handed.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    *out = nullptr;
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IDispatch)) return E_NOINTERFACE;
    *out = this;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is copied before the object deletes itself, because refs_ must not be read
    // afterwards.
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
  // Release deletes through this base, so the destructor must be virtual for the derived fakes to
  // be destroyed fully.
  virtual ~FakeDispatch() = default;

 private:
  // Starts at 1: the reference belongs to whoever receives the new object, so the getters below
  // return it without AddRef.
  ULONG refs_ = 1;
};

// Fills in the methods the tests do not need. The interfaces declare them pure virtual, so leaving
// one out would make the fake impossible to create.
#define NOT_HERE(name, ...) \
  HRESULT STDMETHODCALLTYPE name(__VA_ARGS__) override { return E_NOTIMPL; }

class FakeProfile : public FakeDispatch<INetFwProfile> {
 public:
  FakeProfile(HRESULT answer, VARIANT_BOOL enabled) : answer_(answer), enabled_(enabled) {}
  HRESULT STDMETHODCALLTYPE get_FirewallEnabled(VARIANT_BOOL* enabled) override {
    // The output is left untouched on failure, so a caller that ignores the HRESULT would see its
    // own initial value.
    if (SUCCEEDED(answer_)) *enabled = enabled_;
    return answer_;
  }
  NOT_HERE(get_Type, NET_FW_PROFILE_TYPE*) NOT_HERE(put_FirewallEnabled, VARIANT_BOOL)
  NOT_HERE(get_ExceptionsNotAllowed, VARIANT_BOOL*) NOT_HERE(put_ExceptionsNotAllowed, VARIANT_BOOL)
  NOT_HERE(get_NotificationsDisabled, VARIANT_BOOL*) NOT_HERE(put_NotificationsDisabled, VARIANT_BOOL)
  NOT_HERE(get_UnicastResponsesToMulticastBroadcastDisabled, VARIANT_BOOL*)
  NOT_HERE(put_UnicastResponsesToMulticastBroadcastDisabled, VARIANT_BOOL)
  NOT_HERE(get_RemoteAdminSettings, INetFwRemoteAdminSettings**) NOT_HERE(get_IcmpSettings, INetFwIcmpSettings**)
  NOT_HERE(get_GloballyOpenPorts, INetFwOpenPorts**) NOT_HERE(get_Services, INetFwServices**)
  NOT_HERE(get_AuthorizedApplications, INetFwAuthorizedApplications**)

 private:
  HRESULT answer_;
  VARIANT_BOOL enabled_;
};

class FakePolicy : public FakeDispatch<INetFwPolicy> {
 public:
  FakePolicy(HRESULT answer, HRESULT profileAnswer, VARIANT_BOOL enabled)
      : answer_(answer), profileAnswer_(profileAnswer), enabled_(enabled) {}
  // The new profile leaves with its single reference, which the caller must release; a failure
  // gives null with the error.
  HRESULT STDMETHODCALLTYPE get_CurrentProfile(INetFwProfile** profile) override {
    *profile = SUCCEEDED(answer_) ? new FakeProfile(profileAnswer_, enabled_) : nullptr;
    return answer_;
  }
  NOT_HERE(GetProfileByType, NET_FW_PROFILE_TYPE, INetFwProfile**)

 private:
  HRESULT answer_, profileAnswer_;
  VARIANT_BOOL enabled_;
};

class FakeManager : public FakeDispatch<INetFwMgr> {
 public:
  // The answers are for successive steps: the first is used here, the second goes to the policy,
  // and the third goes with the switch to the profile.
  FakeManager(HRESULT policyAnswer, HRESULT profileAnswer, HRESULT enabledAnswer, VARIANT_BOOL enabled)
      : policyAnswer_(policyAnswer), profileAnswer_(profileAnswer), enabledAnswer_(enabledAnswer), enabled_(enabled) {}
  HRESULT STDMETHODCALLTYPE get_LocalPolicy(INetFwPolicy** policy) override {
    *policy = SUCCEEDED(policyAnswer_) ? new FakePolicy(profileAnswer_, enabledAnswer_, enabled_) : nullptr;
    return policyAnswer_;
  }
  NOT_HERE(get_CurrentProfileType, NET_FW_PROFILE_TYPE*) NOT_HERE(RestoreDefaults)
  NOT_HERE(IsPortAllowed, BSTR, NET_FW_IP_VERSION, LONG, BSTR, NET_FW_IP_PROTOCOL, VARIANT*, VARIANT*)
  NOT_HERE(IsIcmpTypeAllowed, NET_FW_IP_VERSION, BSTR, BYTE, VARIANT*, VARIANT*)

 private:
  HRESULT policyAnswer_, profileAnswer_, enabledAnswer_;
  VARIANT_BOOL enabled_;
};

// The rows follow the chain of manager, policy, profile and switch, failing at one step each until
// the last two. Without a manager the state is unknown; once there is a manager, a later failure
// still means installed. Enabled or disabled needs all four steps.
TEST(GetWinFWStatus, StatesThroughTheManagerWrapper) {
  struct Case {
    const char* name;
    HRESULT create, policy, profile, enabledAnswer;
    VARIANT_BOOL enabled;
    int32_t state;
  } cases[] = {
      {"no manager", REGDB_E_CLASSNOTREG, S_OK, S_OK, S_OK, VARIANT_TRUE, STAT_UNKNOWN},
      {"no policy", S_OK, E_ACCESSDENIED, S_OK, S_OK, VARIANT_TRUE, STAT_INST},
      {"no profile", S_OK, S_OK, E_FAIL, S_OK, VARIANT_TRUE, STAT_INST},
      {"no switch", S_OK, S_OK, S_OK, E_NOTIMPL, VARIANT_TRUE, STAT_INST},
      {"on", S_OK, S_OK, S_OK, S_OK, VARIANT_TRUE, STAT_ENABLED},
      {"off", S_OK, S_OK, S_OK, S_OK, VARIANT_FALSE, STAT_DISABLED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NorvelTest::LogCapture log;
    // The lambda takes the place of creating the real manager and returns the row's result; the
    // manager's one reference passes to GetWinFWStatus.
    ProductStatusRecord record = GetWinFWStatus([&](INetFwMgr** manager) {
      *manager = SUCCEEDED(c.create) ? new FakeManager(c.policy, c.profile, c.enabledAnswer, c.enabled) : nullptr;
      return c.create;
    });
    EXPECT_EQ(record.state, c.state);
    EXPECT_EQ(record.upToDate, UPTODATE_UNKNOWN);
    EXPECT_STREQ(record.displayName, L"");
    EXPECT_TRUE(log.has(1, L"GetWinFWStatus", L"Entering GetWinFWStatus"));
    EXPECT_TRUE(log.has(1, L"GetWinFWStatus", std::wstring(L"GetWinFWStatus returns { ") + productStateName(c.state) +
                                                   L", UPTODATE_UNKNOWN }"));
    if (std::string(c.name) == "no policy") {
      EXPECT_TRUE(log.has(1, L"GetWinFWStatus", L"COM error 0x80070005 - Access denied.")) << log.dump();
    }
  }
}

// ---- What Wine 8 answers ----

TEST(WineSecurityCenter, NoSecurityCenterNamespace) {
  Norvel::ScopedCoInit com(COINIT_MULTITHREADED);
  NorvelTest::LogCapture log;
  ProductStatusRecord av = GetWMIStatus(L"AntiVirusProduct", L"onAccessScanningEnabled", L"productUptoDate");
  EXPECT_EQ(av.state, STAT_UNKNOWN) << "Wine now has a security center namespace: the product states come from it";
  EXPECT_TRUE(log.has(2, L"GetWMIStatus", L"Failed to open WMI DB 'AntiVirusProduct'"));
  ProductStatusRecord fw = GetWMIStatus(L"FirewallProduct", L"enabled", nullptr);
  EXPECT_EQ(fw.state, STAT_UNKNOWN);
}

TEST(WineSecurityCenter, WindowsFirewallManager) {
  Norvel::ScopedCoInit com(COINIT_MULTITHREADED);
  NorvelTest::LogCapture log;
  ProductStatusRecord record = GetWinFWStatus();
  // Wine's "HNetCfg.FwMgr" exists; its current profile reports the firewall as off.
  EXPECT_EQ(record.state, STAT_DISABLED) << log.dump();
}

// The user's classes neither name the manager's class nor its server: a ProgID of the user's
// that points elsewhere is not followed, and a server of the user's for the class refuses it.
TEST(WineSecurityCenter, WindowsFirewallManagerOnlyAsTheMachineRegistersIt) {
  // COM must outlive the interface pointers below; being declared first, this is destroyed last.
  Norvel::ScopedCoInit com(COINIT_MULTITHREADED);
  const std::wstring managerClass = L"{304CE942-6E39-40D8-943A-B913C40C9CD4}";
  // Both keys are saved before anything is written to them and put back when the test ends, also
  // after a failed ASSERT.
  NorvelTest::SavedRegistryKey progId(HKEY_CURRENT_USER, L"Software\\Classes\\HNetCfg.FwMgr");
  NorvelTest::SavedRegistryKey userClass(HKEY_CURRENT_USER, L"Software\\Classes\\CLSID\\" + managerClass);
  // An array and not a pointer, since sizeof has to give the size in bytes with the terminator, as
  // REG_SZ needs.
  const wchar_t other[] = L"{6A3C1E20-5B7D-4E3A-9C11-2F4B8D6E7A01}";
  // The null value name writes the key's default value, where COM looks up the class of a ProgID.
  ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Classes\\HNetCfg.FwMgr\\CLSID", nullptr,
                                           REG_SZ, other, sizeof(other)));
  Norvel::ComPtr<INetFwMgr> manager;
  // The manager is created although the user's ProgID now names another class, and the state is
  // the same as without the entry.
  EXPECT_EQ(S_OK, CreateFirewallManager(manager.put()));
  EXPECT_EQ(GetWinFWStatus().state, STAT_DISABLED);

  // The test puts no file at this path; the registration alone is enough for the refusal.
  const wchar_t planted[] = L"C:\\Users\\Public\\hnetcfg.dll";
  ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_CURRENT_USER,
                                           (L"Software\\Classes\\CLSID\\" + managerClass + L"\\InprocServer32").c_str(),
                                           nullptr, REG_SZ, planted, sizeof(planted)));
  Norvel::ComPtr<INetFwMgr> refused;
  EXPECT_EQ(E_ACCESSDENIED, CreateFirewallManager(refused.put()));
  EXPECT_FALSE(refused);
  // A refused creation reads like the "no manager" row above: unknown, not the disabled of the
  // real manager.
  EXPECT_EQ(GetWinFWStatus().state, STAT_UNKNOWN);
}

}  // namespace
