// The firewall products of the security center as the query reads them: its WMI calls
// (namespace, query, enumeration, property) against fake WMI objects, for enabled and disabled
// products, other state bits, no product, and each call failing.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/com_owners.h"
#include "status/qv_pp_status.h"

namespace {

// FirstProductState runs here against a chain of fake COM objects: the locator hands out the
// services, those an enumerator, and that the product objects. The fakes write their calls and
// reference changes into one shared WmiLog, so a case can check the order of calls, their
// arguments and leaked references together. A table sets the answer of each step and the expected
// found flag, state text and list of calls. The log has to outlive the fakes, because they write
// to it even on their last Release.
constexpr IID kObjectIid = {0xDC12A681, 0x737F, 0x11CF, {0x88, 0x4D, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};
constexpr IID kEnumIid = {0x027947E1, 0xD731, 0x11CE, {0xA3, 0x57, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}};
constexpr IID kServicesIid = {0x9556DC99, 0x828C, 0x11CF, {0xA3, 0x7E, 0x00, 0xAA, 0x00, 0x32, 0x40, 0xC7}};
constexpr IID kLocatorIid = {0xDC12A687, 0x737F, 0x11CF, {0x88, 0x4D, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};

// What the fakes were asked, in order, and how many references are still held on them.
struct WmiLog {
  // An entry holds the method name with the arguments that matter, so one comparison with the
  // expected list covers order and arguments.
  std::vector<std::wstring> calls;
  // The sum over the fakes of one case: construction and AddRef add one, Release takes one away.
  // It is back at 0 only when no reference is left on them.
  long live = 0;
};

// A method of the interface that the query never calls.
#define NOT_USED(method, ...) \
  HRESULT STDMETHODCALLTYPE method(__VA_ARGS__) override { return E_NOTIMPL; }

// A new fake, its creation's reference taken over.
template <class Interface>
Norvel::ComPtr<Interface> adopt(Interface* fake) {
  // A fake is born with refs_ at 1. The owner must take over that reference and not add another,
  // or live would never come back to 0.
  Norvel::ComPtr<Interface> owner;
  owner.attach(fake);
  return owner;
}

// A product's "ProductState": a number, or a text when `text` is set.
struct State {
  // Not used when text is set; the object then holds a string and no number.
  LONG number;
  const wchar_t* text;
};

// The IUnknown part shared by the fakes: it answers for a single interface id, counts its own
// references for its lifetime and mirrors them in the shared log. A derived class adds the methods
// of its interface.
template <class Interface>
class Fake : public Interface {
 public:
  // Counts the reference that refs_ starts with, so that the creator's later Release balances it.
  Fake(WmiLog& log, const IID& iid) : log_(log), iid_(iid) { ++log_.live; }
  // Release deletes through this base, so the destructor must be virtual for the derived fake's
  // members, such as the owners of the next fakes in the chain, to be released too.
  virtual ~Fake() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    // An id other than IUnknown or the fake's own is refused with a null pointer, as COM expects
    // of QueryInterface.
    if (iid != IID_IUnknown && iid != iid_) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = this;
    // A pointer handed out carries its own reference, which the receiver releases.
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    ++log_.live;
    return ++refs_;
  }
  ULONG STDMETHODCALLTYPE Release() override {
    // The log is changed before the possible delete, since log_ is a member and cannot be used
    // after it.
    --log_.live;
    // The count is copied because refs_ no longer exists once the object has deleted itself.
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  WmiLog& log_;

 private:
  IID iid_;
  ULONG refs_ = 1;
};

// One product: its "ProductState" (or the failure of reading it).
class FakeObject : public Fake<IWbemClassObject> {
 public:
  // The value is filled even when answer is a failure. A query that took the state in spite of the
  // failed read would have no text from here, because Get returns before copying.
  FakeObject(WmiLog& log, const State& state, HRESULT answer) : Fake(log, kObjectIid), answer_(answer) {
    VARIANT* value = value_.put();
    if (state.text != nullptr) {
      value->vt = VT_BSTR;
      value->bstrVal = SysAllocString(state.text);
    } else {
      value->vt = VT_I4;
      value->lVal = state.number;
    }
  }
  HRESULT STDMETHODCALLTYPE Get(LPCWSTR name, LONG, VARIANT* value, CIMTYPE*, LONG*) override {
    // Logged before the failure check, so a call that fails still counts as made: the case "the
    // state cannot be read" expects this entry too.
    log_.calls.push_back(L"Get " + std::wstring(name));
    if (FAILED(answer_)) return answer_;
    // VariantCopy clears the target first, so the caller must pass an initialised variant. A
    // string is duplicated, which lets the caller free its copy without touching this one.
    return VariantCopy(value, value_.addressOf());
  }
  // These methods are pure virtual in the interface, so without an override the fake could not be
  // created.
  NOT_USED(GetQualifierSet, IWbemQualifierSet**)
  NOT_USED(Put, LPCWSTR, LONG, VARIANT*, CIMTYPE)
  NOT_USED(Delete, LPCWSTR)
  NOT_USED(GetNames, LPCWSTR, LONG, VARIANT*, SAFEARRAY**)
  NOT_USED(BeginEnumeration, LONG)
  NOT_USED(Next, LONG, BSTR*, VARIANT*, CIMTYPE*, LONG*)
  NOT_USED(EndEnumeration, void)
  NOT_USED(GetPropertyQualifierSet, LPCWSTR, IWbemQualifierSet**)
  NOT_USED(Clone, IWbemClassObject**)
  NOT_USED(GetObjectText, LONG, BSTR*)
  NOT_USED(SpawnDerivedClass, LONG, IWbemClassObject**)
  NOT_USED(SpawnInstance, LONG, IWbemClassObject**)
  NOT_USED(CompareTo, LONG, IWbemClassObject*)
  NOT_USED(GetPropertyOrigin, LPCWSTR, BSTR*)
  NOT_USED(InheritsFrom, LPCWSTR)
  NOT_USED(GetMethod, LPCWSTR, LONG, IWbemClassObject**, IWbemClassObject**)
  NOT_USED(PutMethod, LPCWSTR, LONG, IWbemClassObject*, IWbemClassObject*)
  NOT_USED(DeleteMethod, LPCWSTR)
  NOT_USED(BeginMethodEnumeration, LONG)
  NOT_USED(NextMethod, LONG, BSTR*, IWbemClassObject**, IWbemClassObject**)
  NOT_USED(EndMethodEnumeration, void)
  NOT_USED(GetMethodQualifierSet, LPCWSTR, IWbemQualifierSet**)
  NOT_USED(GetMethodOrigin, LPCWSTR, BSTR*)

 private:
  Norvel::UniqueVariant value_;
  HRESULT answer_;
};

// Hands out the products one per call in list order, and always the same failure when answer is
// one.
class FakeEnum : public Fake<IEnumWbemClassObject> {
 public:
  FakeEnum(WmiLog& log, std::vector<Norvel::ComPtr<IWbemClassObject>> objects, HRESULT answer)
      : Fake(log, kEnumIid), objects_(std::move(objects)), answer_(answer) {}
  HRESULT STDMETHODCALLTYPE Next(LONG timeout, ULONG count, IWbemClassObject** objects, ULONG* returned) override {
    // Timeout and count go into the log, so asking for more than one object or with another
    // timeout than -1 would break the comparison with kNext.
    log_.calls.push_back(L"Next " + std::to_wstring(timeout) + L" " + std::to_wstring(count));
    *returned = 0;
    if (FAILED(answer_)) return answer_;
    // The end of the list is a success code with *returned at 0. A caller that tests only FAILED
    // would go on with an object pointer that was never written.
    if (next_ == objects_.size()) return WBEM_S_FALSE;
    objects[0] = objects_[next_++].get();
    // The enumerator keeps its own reference in objects_, so the caller's pointer needs a second
    // one.
    objects[0]->AddRef();
    *returned = 1;
    return WBEM_S_NO_ERROR;
  }
  NOT_USED(Reset, void)
  NOT_USED(NextAsync, ULONG, IWbemObjectSink*)
  NOT_USED(Clone, IEnumWbemClassObject**)
  NOT_USED(Skip, LONG, ULONG)

 private:
  std::vector<Norvel::ComPtr<IWbemClassObject>> objects_;
  size_t next_ = 0;
  HRESULT answer_;
};

class FakeServices : public Fake<IWbemServices> {
 public:
  FakeServices(WmiLog& log, Norvel::ComPtr<IEnumWbemClassObject> result, HRESULT answer)
      : Fake(log, kServicesIid), result_(result), answer_(answer) {}
  HRESULT STDMETHODCALLTYPE ExecQuery(const BSTR language, const BSTR query, LONG flags, IWbemContext*,
                                      IEnumWbemClassObject** result) override {
    // The full query text and the flags are part of the entry; any change to them in the query
    // class must be made in kQuery as well.
    log_.calls.push_back(L"ExecQuery " + std::wstring(language) + L" \"" + query + L"\" " + std::to_wstring(flags));
    *result = nullptr;
    if (FAILED(answer_)) return answer_;
    // The caller releases what it receives, while result_ still holds the enumerator until this
    // fake is gone.
    result_->AddRef();
    *result = result_.get();
    return S_OK;
  }
  NOT_USED(OpenNamespace, const BSTR, LONG, IWbemContext*, IWbemServices**,
                                          IWbemCallResult**)
  NOT_USED(CancelAsyncCall, IWbemObjectSink*)
  NOT_USED(QueryObjectSink, LONG, IWbemObjectSink**)
  NOT_USED(GetObject, const BSTR, LONG, IWbemContext*, IWbemClassObject**, IWbemCallResult**)
  NOT_USED(GetObjectAsync, const BSTR, LONG, IWbemContext*, IWbemObjectSink*)
  NOT_USED(PutClass, IWbemClassObject*, LONG, IWbemContext*, IWbemCallResult**)
  NOT_USED(PutClassAsync, IWbemClassObject*, LONG, IWbemContext*, IWbemObjectSink*)
  NOT_USED(DeleteClass, const BSTR, LONG, IWbemContext*, IWbemCallResult**)
  NOT_USED(DeleteClassAsync, const BSTR, LONG, IWbemContext*, IWbemObjectSink*)
  NOT_USED(CreateClassEnum, const BSTR, LONG, IWbemContext*, IEnumWbemClassObject**)
  NOT_USED(CreateClassEnumAsync, const BSTR, LONG, IWbemContext*, IWbemObjectSink*)
  NOT_USED(PutInstance, IWbemClassObject*, LONG, IWbemContext*, IWbemCallResult**)
  NOT_USED(PutInstanceAsync, IWbemClassObject*, LONG, IWbemContext*, IWbemObjectSink*)
  NOT_USED(DeleteInstance, const BSTR, LONG, IWbemContext*, IWbemCallResult**)
  NOT_USED(DeleteInstanceAsync, const BSTR, LONG, IWbemContext*, IWbemObjectSink*)
  NOT_USED(CreateInstanceEnum, const BSTR, LONG, IWbemContext*, IEnumWbemClassObject**)
  NOT_USED(CreateInstanceEnumAsync, const BSTR, LONG, IWbemContext*, IWbemObjectSink*)
  NOT_USED(ExecQueryAsync, const BSTR, const BSTR, LONG, IWbemContext*, IWbemObjectSink*)
  NOT_USED(ExecNotificationQuery, const BSTR, const BSTR, LONG, IWbemContext*,
                                                  IEnumWbemClassObject**)
  NOT_USED(ExecNotificationQueryAsync, const BSTR, const BSTR, LONG, IWbemContext*,
                                                       IWbemObjectSink*)
  NOT_USED(ExecMethod, const BSTR, const BSTR, LONG, IWbemContext*, IWbemClassObject*,
                                       IWbemClassObject**, IWbemCallResult**)
  NOT_USED(ExecMethodAsync, const BSTR, const BSTR, LONG, IWbemContext*, IWbemClassObject*,
                                            IWbemObjectSink*)

 private:
  Norvel::ComPtr<IEnumWbemClassObject> result_;
  HRESULT answer_;
};

class FakeLocator : public Fake<IWbemLocator> {
 public:
  FakeLocator(WmiLog& log, Norvel::ComPtr<IWbemServices> services, HRESULT answer)
      : Fake(log, kLocatorIid), services_(services), answer_(answer) {}
  HRESULT STDMETHODCALLTYPE ConnectServer(const BSTR space, const BSTR user, const BSTR password, const BSTR locale,
                                          LONG flags, const BSTR authority, IWbemContext* context,
                                          IWbemServices** services) override {
    // The query is expected to connect with the namespace alone. Any user, password, locale, flag,
    // authority or context adds " (with more)" to the entry, which then no longer equals kConnect.
    const bool plain = user == nullptr && password == nullptr && locale == nullptr && flags == 0 &&
                       authority == nullptr && context == nullptr;
    log_.calls.push_back(L"ConnectServer " + std::wstring(space) + (plain ? L"" : L" (with more)"));
    *services = nullptr;
    // A failed connection leaves *services null, as set above, so the caller has nothing to
    // release.
    if (FAILED(answer_)) return answer_;
    services_->AddRef();
    *services = services_.get();
    return S_OK;
  }

 private:
  Norvel::ComPtr<IWbemServices> services_;
  HRESULT answer_;
};

// The query with the fakes in place of the process's locator and proxy blanket.
class FakedQuery : public FirewallProductQuery {
 public:
  FakedQuery(WmiLog& log, Norvel::ComPtr<IWbemLocator> locator, HRESULT locatorAnswer, HRESULT blanketAnswer)
      : log_(log), locator_(locator), locatorAnswer_(locatorAnswer), blanketAnswer_(blanketAnswer) {}

 protected:
  // First step of the chain. A failing answer leaves the pointer null, and the expected list then
  // ends after "CreateLocator".
  HRESULT CreateLocator(IWbemLocator** locator) override {
    log_.calls.push_back(L"CreateLocator");
    *locator = nullptr;
    if (FAILED(locatorAnswer_)) return locatorAnswer_;
    locator_->AddRef();
    *locator = locator_.get();
    return S_OK;
  }
  // Ignores the services it is given: just the fact and the position of the call are checked,
  // between connecting and querying.
  HRESULT SetProxyBlanket(IWbemServices*) override {
    log_.calls.push_back(L"SetProxyBlanket");
    return blanketAnswer_;
  }

 private:
  WmiLog& log_;
  Norvel::ComPtr<IWbemLocator> locator_;
  HRESULT locatorAnswer_, blanketAnswer_;
};

State number(LONG value) { return {value, nullptr}; }
State text(const wchar_t* value) { return {0, value}; }

// Cuts each wide character to one byte, which is right for the plain ASCII texts of this test, so
// that a failed comparison prints readable text.
std::string narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// The exact entries the fakes write for a correct query: namespace, then language, query text and
// flags, then timeout and count.
const std::wstring kConnect = L"ConnectServer root\\securitycenter2";
const std::wstring kQuery = L"ExecQuery WQL \"Select ProductState From FirewallProduct\" 32";
const std::wstring kNext = L"Next -1 1";

TEST(FirewallProductQuery, ReadsTheFirstProductsState) {
  struct Product {
    State state;
    HRESULT answer;
  };
  struct Case {
    const char* name;
    std::vector<Product> products;
    // The answers of the five steps in call order; the answer of reading the property belongs to
    // the product itself.
    HRESULT locator, connect, blanket, query, next;
    bool found;
    // Compared only when found is true; otherwise the caller's text must stay as it was.
    const wchar_t* state;
    std::vector<std::wstring> calls;
  };
  const std::vector<std::wstring> all = {L"CreateLocator", kConnect, L"SetProxyBlanket",
                                         kQuery,           kNext,    L"Get ProductState"};
  // A failing step ends the sequence, so the expected calls are a prefix of the full list: upTo(3)
  // is CreateLocator, ConnectServer and SetProxyBlanket, with no query after a refused blanket.
  auto upTo = [&](size_t n) { return std::vector<std::wstring>(all.begin(), all.begin() + n); };
  // The state comes back as decimal text: 0x41000 is 262144 + 4096 = 266240, and 0x1010 is 4096 +
  // 16 = 4112. A product whose state is a string or cannot be read still counts as found, with an
  // empty text, while a failure before that reports no product.
  const Case cases[] = {
      {"enabled product", {{number(0x41000), S_OK}}, S_OK, S_OK, S_OK, S_OK, S_OK, true, L"266240", all},
      {"disabled product", {{number(0x40000), S_OK}}, S_OK, S_OK, S_OK, S_OK, S_OK, true, L"262144", all},
      {"enabled, out of date", {{number(0x1010), S_OK}}, S_OK, S_OK, S_OK, S_OK, S_OK, true, L"4112", all},
      {"the first of two products",
       {{number(0), S_OK}, {number(0x1000), S_OK}},
       S_OK,
       S_OK,
       S_OK,
       S_OK,
       S_OK,
       true,
       L"0",
       all},
      {"no product", {}, S_OK, S_OK, S_OK, S_OK, S_OK, false, L"", upTo(5)},
      {"a state that is not a number", {{text(L"4096"), S_OK}}, S_OK, S_OK, S_OK, S_OK, S_OK, true, L"", all},
      {"the state cannot be read",
       {{number(0x1000), static_cast<HRESULT>(WBEM_E_NOT_FOUND)}},
       S_OK,
       S_OK,
       S_OK,
       S_OK,
       S_OK,
       true,
       L"",
       all},
      {"no locator", {}, REGDB_E_CLASSNOTREG, S_OK, S_OK, S_OK, S_OK, false, L"", upTo(1)},
      {"no namespace", {}, S_OK, static_cast<HRESULT>(WBEM_E_INVALID_NAMESPACE), S_OK, S_OK, S_OK, false, L"", upTo(2)},
      {"the blanket refused", {}, S_OK, S_OK, E_ACCESSDENIED, S_OK, S_OK, false, L"", upTo(3)},
      {"the query fails", {}, S_OK, S_OK, S_OK, static_cast<HRESULT>(WBEM_E_INVALID_CLASS), S_OK, false, L"", upTo(4)},
      {"the enumeration fails",
       {{number(0x1000), S_OK}},
       S_OK,
       S_OK,
       S_OK,
       S_OK,
       static_cast<HRESULT>(WBEM_E_FAILED),
       false,
       L"",
       upTo(5)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared outside the block below, because the fakes hold a reference to it and still write
    // to it while they are destroyed.
    WmiLog log;
    {
      // The owners made in this block end with it, so whatever live counts afterwards are
      // references the query itself failed to release.
      std::vector<Norvel::ComPtr<IWbemClassObject>> objects;
      for (const auto& p : c.products) {
        // The chain is built from its far end: objects first, then the enumerator, the services
        // and the locator, each taking the one before.
        objects.push_back(adopt<IWbemClassObject>(new FakeObject(log, p.state, p.answer)));
      }
      auto enumerator = adopt<IEnumWbemClassObject>(new FakeEnum(log, objects, c.next));
      auto services = adopt<IWbemServices>(new FakeServices(log, enumerator, c.query));
      auto locator = adopt<IWbemLocator>(new FakeLocator(log, services, c.connect));
      FakedQuery query(log, locator, c.locator, c.blanket);
      // A marker text: when no product is found, it must come back unchanged.
      std::wstring state = L"untouched";
      EXPECT_EQ(c.found, query.FirstProductState(state));
      EXPECT_EQ(c.found ? narrow(c.state) : "untouched", narrow(state));
    }
    // Checked after the block, when the fakes have been released and the log is complete.
    EXPECT_EQ(c.calls, log.calls);
    EXPECT_EQ(0, log.live) << "every WMI object released";
  }
}

}  // namespace
