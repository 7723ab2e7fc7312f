// The suite's named events: made with the access list that lets only SYSTEM and Administrators
// signal them (read back from the event), shared when one of the suite's accounts made them, not
// believed when another account did. Wine runs every process as one user, but lets a process
// give an object any owner: an event "of another account" is made with a standard user's SID as
// its owner, and the wrapper tells an owner too. Under Wine an object made without a security
// descriptor has no owner at all: not believed either.
#include "base/suite_events.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/unique_handle.h"

namespace {

using Norvel::SuiteEventState;

const wchar_t kForeignUser[] = L"S-1-5-21-1004336348-1177238915-682003330-1001";

std::wstring uniqueName(const wchar_t* what) {
  return std::wstring(L"Global\\{nv-suite-event-test}") + what + L"_" + std::to_wstring(GetCurrentProcessId());
}

// The event as another account would have made it first.
Norvel::UniqueHandle foreignEvent(const std::wstring& name) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const std::wstring sddl = std::wstring(L"O:") + kForeignUser + L"D:(A;;GA;;;WD)";
  EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr));
  SECURITY_ATTRIBUTES security{sizeof(security), descriptor, FALSE};
  Norvel::UniqueHandle event(CreateEventW(&security, TRUE, FALSE, name.c_str()));
  LocalFree(descriptor);
  return event;
}

std::wstring ownerOf(HANDLE object) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                      &descriptor) != ERROR_SUCCESS) {
    return L"?";
  }
  Norvel::UniqueLocalMem<wchar_t> text;
  std::wstring out = owner != nullptr && ConvertSidToStringSidW(owner, text.put()) ? text.get() : L"(none)";
  LocalFree(descriptor);
  return out;
}

// The real calls, with another account told as the owner of every object.
class ForeignOwners : public Norvel::NamedEventAPI {
 public:
  DWORD getOwner(HANDLE, std::vector<uint8_t>& sid) override {
    PSID foreign = nullptr;
    ConvertStringSidToSidW(kForeignUser, &foreign);
    sid.assign(static_cast<uint8_t*>(foreign), static_cast<uint8_t*>(foreign) + GetLengthSid(foreign));
    LocalFree(foreign);
    return ERROR_SUCCESS;
  }
};

TEST(SuiteEvents, TheServicesEventsCarryTheRestrictedAccessList) {
  const std::wstring name = uniqueName(L"made");
  Norvel::SuiteEvent made = Norvel::createSuiteEvent(name.c_str(), true, true);
  ASSERT_TRUE(made);
  EXPECT_EQ(made.state, SuiteEventState::Created);
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(GetSecurityInfo(made.handle.get(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                            nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  Norvel::UniqueLocalMem<wchar_t> text;
  ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1,
                                                                   DACL_SECURITY_INFORMATION, text.put(), nullptr));
  LocalFree(descriptor);
  // Every access for SYSTEM and Administrators, waiting for everyone.
  EXPECT_STREQ(text.get(), L"D:(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x100000;;;WD)");
  EXPECT_EQ(WaitForSingleObject(made.handle.get(), 0), WAIT_OBJECT_0) << "made signalled, as asked";

  // Made again by another part of the service, and opened: shared.
  Norvel::SuiteEvent again = Norvel::createSuiteEvent(name.c_str(), true, false);
  EXPECT_EQ(again.state, SuiteEventState::Existing);
  EXPECT_TRUE(again);
  SuiteEventState state = SuiteEventState::Failed;
  EXPECT_TRUE(Norvel::openSuiteEvent(name.c_str(), SYNCHRONIZE, Norvel::NamedEventAPI::real(), &state));
  EXPECT_EQ(state, SuiteEventState::Existing);
  // None of that name: not there.
  EXPECT_FALSE(Norvel::openSuiteEvent(uniqueName(L"missing").c_str(), SYNCHRONIZE, Norvel::NamedEventAPI::real(), &state));
  EXPECT_EQ(state, SuiteEventState::Failed);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(SuiteEvents, AnEventAnotherAccountMadeIsNotBelieved) {
  const std::wstring name = uniqueName(L"foreign");
  Norvel::UniqueHandle planted = foreignEvent(name);
  ASSERT_TRUE(planted);
  ASSERT_EQ(ownerOf(planted.get()), kForeignUser) << "this platform would not give the event another owner";
  Norvel::SuiteEvent made = Norvel::createSuiteEvent(name.c_str(), false, false);
  EXPECT_EQ(made.state, SuiteEventState::Foreign);
  EXPECT_FALSE(made);
  SuiteEventState state = SuiteEventState::Existing;
  EXPECT_FALSE(Norvel::openSuiteEvent(name.c_str(), SYNCHRONIZE, Norvel::NamedEventAPI::real(), &state));
  EXPECT_EQ(state, SuiteEventState::Foreign);
  EXPECT_EQ(WaitForSingleObject(planted.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "nothing signalled it";

  // Made without any descriptor: under Wine it has no owner, and is not believed.
  const std::wstring bare = uniqueName(L"bare");
  Norvel::UniqueHandle ownerless(CreateEventW(nullptr, TRUE, FALSE, bare.c_str()));
  ASSERT_TRUE(ownerless);
  if (ownerOf(ownerless.get()) == L"(none)") {
    EXPECT_FALSE(Norvel::openSuiteEvent(bare.c_str(), SYNCHRONIZE));
    EXPECT_EQ(Norvel::createSuiteEvent(bare.c_str(), true, false).state, SuiteEventState::Foreign);
  }

  // The wrapper telling another owner of the service's own event.
  const std::wstring own = uniqueName(L"told");
  Norvel::SuiteEvent first = Norvel::createSuiteEvent(own.c_str(), true, false);
  ASSERT_EQ(first.state, SuiteEventState::Created);
  ForeignOwners told;
  EXPECT_EQ(Norvel::createSuiteEvent(own.c_str(), true, false, told).state, SuiteEventState::Foreign);
  EXPECT_FALSE(Norvel::openSuiteEvent(own.c_str(), SYNCHRONIZE, told));
}

}  // namespace
