// Registry helpers of the base information tests: HKEY_LOCAL_MACHINE redirected to a key of
// the test's own (RegOverridePredefKey), removed at the end.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>

#include "norvel_test/hklm_sandbox.h"

namespace baseinfo_test {

using NorvelTest::HklmSandbox;

}  // namespace baseinfo_test
