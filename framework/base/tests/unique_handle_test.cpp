#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <thread>
#include <vector>

#include "base/com_owners.h"
#include "base/unique_handle.h"

namespace {

// A resource kind whose closes are recorded; -1 is its "none". A close of 13 fails.
struct RecordedTraits {
  using type = int;
  static std::vector<int> closes;
  static constexpr int invalid() noexcept { return -1; }
  static BOOL close(int value) noexcept {
    closes.push_back(value);
    SetLastError(ERROR_INVALID_HANDLE);
    return value != 13;
  }
  static bool closed(BOOL result) noexcept { return result != FALSE; }
};
std::vector<int> RecordedTraits::closes;
using Recorded = Norvel::UniqueResource<RecordedTraits>;

class OwnerFamily : public ::testing::Test {
 protected:
  void SetUp() override { RecordedTraits::closes.clear(); }
};

bool isOpen(HANDLE handle) {
  DWORD flags = 0;
  return GetHandleInformation(handle, &flags) != FALSE;
}

HANDLE newEvent() { return CreateEventW(nullptr, TRUE, FALSE, nullptr); }

TEST_F(OwnerFamily, PutClosesWhatWasHeldBeforeTheCallFillsIt) {
  HANDLE first = newEvent();
  ASSERT_NE(first, nullptr);
  Norvel::UniqueHandle owner(first);
  HANDLE* slot = owner.put();
  EXPECT_FALSE(isOpen(first));
  EXPECT_EQ(*slot, nullptr);
  *slot = newEvent();
  EXPECT_TRUE(owner.valid());
  EXPECT_TRUE(isOpen(owner.get()));

  Recorded recorded(5);
  *recorded.put() = 6;
  EXPECT_EQ(RecordedTraits::closes, std::vector<int>{5});
}

TEST_F(OwnerFamily, MoveHandsOverWithoutClosing) {
  {
    Recorded a(1);
    Recorded b(std::move(a));
    EXPECT_FALSE(a.valid());
    EXPECT_EQ(b.get(), 1);
    Recorded c(2);
    c = std::move(b);  // c's own value is closed, b's is taken over
    EXPECT_EQ(RecordedTraits::closes, std::vector<int>{2});
    EXPECT_EQ(c.get(), 1);
    Recorded& alias = c;
    c = std::move(alias);  // a move onto itself keeps the value
    EXPECT_EQ(c.get(), 1);
    EXPECT_EQ(RecordedTraits::closes, std::vector<int>{2});
    EXPECT_EQ(c.release(), 1);
    EXPECT_FALSE(c.valid());
  }
  EXPECT_EQ(RecordedTraits::closes, std::vector<int>{2});

  HANDLE event = newEvent();
  Norvel::UniqueHandle from(event);
  Norvel::UniqueHandle to(std::move(from));
  EXPECT_TRUE(isOpen(event));
  to.reset();
  EXPECT_FALSE(isOpen(event));
}

TEST_F(OwnerFamily, ResetAndDestructionKeepTheLastError) {
  SetLastError(0x1234);
  { Recorded owner(7); }
  EXPECT_EQ(GetLastError(), 0x1234u);
  Recorded owner(8);
  owner.reset(9);
  EXPECT_EQ(GetLastError(), 0x1234u);
  Norvel::UniqueHandle event(newEvent());
  SetLastError(0x4321);
  event.reset();
  EXPECT_EQ(GetLastError(), 0x4321u);
  EXPECT_EQ(RecordedTraits::closes, (std::vector<int>{7, 8}));
}

TEST_F(OwnerFamily, InvalidValuesAreNeverClosed) {
  {
    Recorded none;
    Recorded explicitNone(-1);
    EXPECT_FALSE(none);
    *none.put() = -1;
    none.reset();
    explicitNone = std::move(none);
  }
  EXPECT_TRUE(RecordedTraits::closes.empty());

  // Each kind's own "none": a file or find handle's is INVALID_HANDLE_VALUE, others' null.
  EXPECT_EQ(Norvel::UniqueFileHandle().get(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(Norvel::UniqueFindHandle().get(), INVALID_HANDLE_VALUE);
  EXPECT_FALSE(Norvel::UniqueFileHandle(INVALID_HANDLE_VALUE).valid());
  EXPECT_EQ(Norvel::UniqueHandle().get(), nullptr);
  EXPECT_EQ(Norvel::UniqueHKey().get(), nullptr);
  EXPECT_EQ(Norvel::UniqueModule().get(), nullptr);
}

TEST_F(OwnerFamily, CloseReportsTheResultAndKeepsWhatItCouldNotClose) {
  Recorded failing(13);
  SetLastError(0);
  EXPECT_FALSE(failing.close());
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));  // left for the caller to report
  EXPECT_EQ(failing.get(), 13);
  failing.release();
  Recorded closing(4);
  EXPECT_TRUE(closing.close());
  EXPECT_FALSE(closing.valid());
  EXPECT_EQ(RecordedTraits::closes, (std::vector<int>{13, 4}));

  Norvel::UniqueHKey key;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, key.put()), ERROR_SUCCESS);
  EXPECT_EQ(key.close(), ERROR_SUCCESS);
  EXPECT_FALSE(key.valid());
}

// A close that failed may still have released the value, and the number may since name another
// owner's handle: whatever happens to the owner afterwards, the close function sees it once.
TEST_F(OwnerFamily, AValueWhoseCloseFailedIsNeverClosedAgain) {
  enum class Then { Destroy, CloseAgain, Reset, ResetToAnother, Put, MoveOut, MoveOver };
  const struct {
    const char* name;
    Then then;
    std::vector<int> closes;
  } cases[] = {
      {"destroyed", Then::Destroy, {13}},
      {"closed again", Then::CloseAgain, {13}},
      {"reset", Then::Reset, {13}},
      {"reset to another", Then::ResetToAnother, {13, 5}},
      {"put", Then::Put, {13}},
      {"moved to another owner", Then::MoveOut, {13}},
      {"moved over", Then::MoveOver, {13}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordedTraits::closes.clear();
    {
      Recorded owner(13);
      SetLastError(0);
      EXPECT_FALSE(owner.close());
      EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
      // Still held, as the callers that report the failure expect.
      EXPECT_TRUE(owner.valid());
      EXPECT_EQ(owner.get(), 13);
      EXPECT_TRUE(owner.closeFailed());
      switch (c.then) {
        case Then::Destroy:
          break;
        case Then::CloseAgain:
          EXPECT_FALSE(owner.close());  // the same result, without a second call
          EXPECT_EQ(owner.get(), 13);
          break;
        case Then::Reset:
          owner.reset();
          EXPECT_FALSE(owner.valid());
          EXPECT_FALSE(owner.closeFailed());
          break;
        case Then::ResetToAnother:
          owner.reset(5);  // 5 is a fresh value: it is closed when the owner goes
          EXPECT_FALSE(owner.closeFailed());
          break;
        case Then::Put:
          *owner.put() = -1;
          break;
        case Then::MoveOut: {
          Recorded other(std::move(owner));
          EXPECT_TRUE(other.closeFailed());
          EXPECT_FALSE(owner.valid());
          break;
        }
        case Then::MoveOver: {
          Recorded other;
          other = std::move(owner);
          EXPECT_EQ(other.get(), 13);
          break;
        }
      }
    }
    EXPECT_EQ(RecordedTraits::closes, c.closes);
  }
  // Handed to the caller, the value is the caller's: the mark goes with it.
  RecordedTraits::closes.clear();
  Recorded owner(13);
  EXPECT_FALSE(owner.close());
  EXPECT_EQ(owner.release(), 13);
  EXPECT_FALSE(owner.closeFailed());
  owner.reset(4);
  owner.reset();
  EXPECT_EQ(RecordedTraits::closes, (std::vector<int>{13, 4}));
}

TEST_F(OwnerFamily, FileAndMemoryOwnersRelease) {
  wchar_t folder[MAX_PATH] = {};
  ASSERT_NE(GetTempPathW(MAX_PATH, folder), 0u);
  std::wstring path = std::wstring(folder) + L"owner_family_" + std::to_wstring(GetCurrentProcessId()) + L".tmp";
  {
    Norvel::UniqueFileHandle file(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    ASSERT_TRUE(file.valid());
    EXPECT_NE(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
  }
  EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);  // closed: deleted

  Norvel::UniqueCoTaskMem<wchar_t> memory(static_cast<wchar_t*>(CoTaskMemAlloc(16)));
  EXPECT_TRUE(memory.valid());
  memory.reset();
  int argc = 0;
  Norvel::UniqueLocalMem<LPWSTR> argv(CommandLineToArgvW(L"a.exe \"b c\"", &argc));
  ASSERT_TRUE(argv.valid());
  EXPECT_EQ(argc, 2);
  EXPECT_STREQ(argv.get()[1], L"b c");
}

// An object that counts its references.
class Counted : public IUnknown {
 public:
  ULONG refs = 1;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!IsEqualIID(iid, IID_IUnknown)) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = this;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
};

TEST(ComOwners, ComPtrHoldsExactlyOneReference) {
  Counted object;  // the test's own reference: 1
  {
    Norvel::ComPtr<IUnknown> a(&object);
    EXPECT_EQ(object.refs, 2u);
    Norvel::ComPtr<IUnknown> b(a);
    EXPECT_EQ(object.refs, 3u);
    Norvel::ComPtr<IUnknown> c(std::move(b));
    EXPECT_EQ(object.refs, 3u);
    EXPECT_FALSE(b);
    b = c;
    EXPECT_EQ(object.refs, 4u);
    b = std::move(c);  // b's reference is released, c's taken over
    EXPECT_EQ(object.refs, 3u);
    Norvel::ComPtr<IUnknown> queried;
    EXPECT_EQ(a.as(IID_IUnknown, queried), S_OK);
    EXPECT_EQ(object.refs, 4u);
    Norvel::ComPtr<IDispatch> missing;
    EXPECT_EQ(a.as(IID_IDispatch, missing), E_NOINTERFACE);
    EXPECT_FALSE(missing);
    EXPECT_EQ(object.refs, 4u);
    IUnknown** slot = queried.put();  // an out parameter: the old reference goes first
    EXPECT_EQ(object.refs, 3u);
    EXPECT_EQ(*slot, nullptr);
    object.AddRef();
    queried.attach(&object);  // takes over the caller's reference
    EXPECT_EQ(object.refs, 4u);
    IUnknown* given = queried.detach();
    EXPECT_EQ(object.refs, 4u);
    given->Release();
  }
  EXPECT_EQ(object.refs, 1u);
  Norvel::ComPtr<IUnknown> none;
  Norvel::ComPtr<IUnknown> out;
  EXPECT_EQ(none.as(IID_IUnknown, out), E_POINTER);
}

TEST(ComOwners, BstrAndVariantRelease) {
  Norvel::UniqueBstr text = Norvel::UniqueBstr::from(std::wstring(L"a\0b", 3));
  EXPECT_EQ(SysStringLen(text.get()), 3u);
  EXPECT_EQ(text.str(), std::wstring(L"a\0b", 3));
  Norvel::UniqueBstr moved(std::move(text));
  EXPECT_FALSE(text);
  EXPECT_EQ(text.str(), L"");
  BSTR* slot = moved.put();
  EXPECT_EQ(*slot, nullptr);
  *slot = SysAllocString(L"out");
  EXPECT_EQ(moved.str(), L"out");

  Counted object;
  {
    Norvel::UniqueVariant value;
    VARIANT* out = value.put();
    out->vt = VT_UNKNOWN;
    out->punkVal = &object;
    object.AddRef();
    Norvel::UniqueVariant taken(std::move(value));
    EXPECT_EQ(value.get().vt, VT_EMPTY);
    EXPECT_EQ(object.refs, 2u);
    taken.put();  // cleared before it is filled again
    EXPECT_EQ(object.refs, 1u);
    EXPECT_EQ(taken.get().vt, VT_EMPTY);
    taken.addressOf()->vt = VT_UNKNOWN;
    taken.addressOf()->punkVal = &object;
    object.AddRef();
  }
  EXPECT_EQ(object.refs, 1u);
}

TEST(ComOwners, CoInitScopeUninitialisesOnlyWhatItInitialised) {
  std::thread([] {
    {
      Norvel::ScopedCoInit outer;
      EXPECT_EQ(outer.result(), S_OK);
      Norvel::ScopedCoInit inner;
      EXPECT_EQ(inner.result(), S_FALSE);
      Norvel::ScopedCoInit other(COINIT_APARTMENTTHREADED);
      EXPECT_EQ(other.result(), RPC_E_CHANGED_MODE);
      EXPECT_FALSE(other.succeeded());
    }
    // Every scope balanced its own call: the thread has no apartment left (a single-threaded
    // apartment is not tried: under Wine its hidden window starts a desktop process that
    // outlives the test).
    Norvel::ScopedCoInit again;
    EXPECT_EQ(again.result(), S_OK);
  }).join();
}

}  // namespace
