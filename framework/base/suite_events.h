// The named events the suite's processes share ("Global\{...}" names of the updater, the
// uninstaller, the status files). Any user can create a named object first, so an event is
// believed only when one of the suite's accounts made it (base/suite_accounts.h): the events
// the service makes get an access list that lets only SYSTEM and Administrators signal or
// change them (everyone may wait for them), and an event found already made by another account
// counts as not there. Under Wine an object made without a security descriptor has no owner at
// all: it is not believed either (on Windows every object has one).
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

#include "base/unique_handle.h"

namespace Norvel {

// Seam over the event calls: each operation passes its arguments to one Windows call. Tests
// derive from it to tell an owner Wine cannot show.
class NamedEventAPI {
 public:
  virtual ~NamedEventAPI() = default;
  virtual HANDLE createEvent(SECURITY_ATTRIBUTES* security, BOOL manualReset, BOOL initialState, const wchar_t* name);
  virtual HANDLE openEvent(DWORD access, const wchar_t* name);
  // The owner of a kernel object (GetSecurityInfo with OWNER_SECURITY_INFORMATION) as the bytes
  // of its SID: ERROR_SUCCESS, or the error (no owner: ERROR_INVALID_SID).
  virtual DWORD getOwner(HANDLE object, std::vector<uint8_t>& sid);
  virtual DWORD getLastError();

  static NamedEventAPI& real();
};

// The access list of the events the service makes: every access for SYSTEM and Administrators,
// waiting (SYNCHRONIZE) for everyone else.
extern const wchar_t kSuiteEventAccess[];

enum class SuiteEventState {
  Created,   // made now, with the suite's access list
  Existing,  // made before by one of the suite's accounts: shared
  Foreign,   // made by another account: not believed, no handle
  Failed,    // neither made nor opened (the error says why)
};

struct SuiteEvent {
  UniqueHandle handle;  // for Created and Existing only
  SuiteEventState state = SuiteEventState::Failed;
  DWORD error = ERROR_SUCCESS;
  explicit operator bool() const { return handle.valid(); }
};

// Makes the named event with the suite's access list, or shares the one that exists when one of
// the suite's accounts made it. One made by another account is closed again and reported as
// Foreign.
SuiteEvent createSuiteEvent(const wchar_t* name, bool manualReset, bool initialState,
                            NamedEventAPI& events = NamedEventAPI::real());

// Opens an event another process of the suite made, with `access` (READ_CONTROL is added for the
// owner check): a handle only when it exists and one of the suite's accounts made it. `state`
// (optional) tells Existing, Foreign or Failed (ERROR_FILE_NOT_FOUND: there is none).
UniqueHandle openSuiteEvent(const wchar_t* name, DWORD access, NamedEventAPI& events = NamedEventAPI::real(),
                            SuiteEventState* state = nullptr);

}  // namespace Norvel
