#include "base/suite_events.h"

#include <aclapi.h>
#include <sddl.h>

#include "base/suite_accounts.h"

namespace Norvel {

const wchar_t kSuiteEventAccess[] = L"D:(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x00100000;;;WD)";

HANDLE NamedEventAPI::createEvent(SECURITY_ATTRIBUTES* security, BOOL manualReset, BOOL initialState,
                                  const wchar_t* name) {
  return CreateEventW(security, manualReset, initialState, name);
}

HANDLE NamedEventAPI::openEvent(DWORD access, const wchar_t* name) { return OpenEventW(access, FALSE, name); }

DWORD NamedEventAPI::getOwner(HANDLE object, std::vector<uint8_t>& sid) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD status = GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                                 nullptr, &descriptor);
  if (status == ERROR_SUCCESS) {
    if (owner == nullptr || !IsValidSid(owner)) {
      status = ERROR_INVALID_SID;
    } else {
      const auto* bytes = static_cast<const uint8_t*>(owner);
      sid.assign(bytes, bytes + GetLengthSid(owner));
    }
  }
  if (descriptor != nullptr) LocalFree(descriptor);
  return status;
}

DWORD NamedEventAPI::getLastError() { return GetLastError(); }

NamedEventAPI& NamedEventAPI::real() {
  static NamedEventAPI api;
  return api;
}

namespace {

bool madeBySuite(HANDLE event, NamedEventAPI& events) {
  std::vector<uint8_t> owner;
  return events.getOwner(event, owner) == ERROR_SUCCESS && isSuiteAccount(owner);
}

}  // namespace

SuiteEvent createSuiteEvent(const wchar_t* name, bool manualReset, bool initialState, NamedEventAPI& events) {
  SuiteEvent result;
  UniqueLocalMem<void> descriptor;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kSuiteEventAccess, SDDL_REVISION_1,
                                                            reinterpret_cast<PSECURITY_DESCRIPTOR*>(descriptor.put()),
                                                            nullptr)) {
    result.error = GetLastError();
    return result;
  }
  SECURITY_ATTRIBUTES security{sizeof(security), descriptor.get(), FALSE};
  UniqueHandle event(events.createEvent(&security, manualReset ? TRUE : FALSE, initialState ? TRUE : FALSE, name));
  const DWORD error = events.getLastError();
  if (!event) {
    result.error = error != ERROR_SUCCESS ? error : ERROR_INVALID_HANDLE;
    return result;
  }
  if (error != ERROR_ALREADY_EXISTS) {
    result.state = SuiteEventState::Created;
    result.handle = std::move(event);
    return result;
  }
  // Someone made it first: shared only when it is the suite's own.
  if (!madeBySuite(event.get(), events)) {
    result.state = SuiteEventState::Foreign;
    result.error = ERROR_ALREADY_EXISTS;
    return result;
  }
  result.state = SuiteEventState::Existing;
  result.handle = std::move(event);
  return result;
}

UniqueHandle openSuiteEvent(const wchar_t* name, DWORD access, NamedEventAPI& events, SuiteEventState* state) {
  SuiteEventState dummy = SuiteEventState::Failed;
  SuiteEventState& outcome = state != nullptr ? *state : dummy;
  outcome = SuiteEventState::Failed;
  UniqueHandle event(events.openEvent(access | READ_CONTROL, name));
  if (!event) return event;
  if (!madeBySuite(event.get(), events)) {
    outcome = SuiteEventState::Foreign;
    return UniqueHandle();
  }
  outcome = SuiteEventState::Existing;
  return event;
}

}  // namespace Norvel
