// InitializeModule of a deliverable whose host hands over no bus table: the bus client binds
// Signalmesh.dll itself, here from the host platform's install folder (the program runs as a
// copy in a folder of its own, so no bus library sits beside it).
#include <gtest/gtest.h>

#include "runtime/base_module.h"
#include "runtime/module_entry.h"
#include "runtime/module_status.h"
#include "trust_test_support.h"

using namespace Norvel;
using trusttest::dataPath;

namespace {

class QuietModule : public BaseModule {
 public:
  uint32_t initialize() override { return 0; }
  uint32_t start() override { return 0; }
  uint32_t stop() override { return 0; }
  uint32_t uninitialize() override { return 0; }
};

uint32_t noUnload(void*, const wchar_t*, uint32_t) { return 0; }

constexpr wchar_t kMode[] = L"NORVEL_BUSBIND_CHILD";

TEST(BusBindingChild, Run) {
  std::wstring mode = trusttest::environmentValue(kMode);
  if (mode.empty()) GTEST_SKIP() << "runs only as the child of BusBinding";
  std::wstring installDir = trusttest::HostrelInstallDir::read();
  const ModuleFunctionTable& table = *CreateObject();
  ModuleHandle* handle = nullptr;
  ASSERT_EQ(0u, table.NewModule(&handle, L"BindingModule"));
  trusttest::LogCapture log;
  uint32_t status = table.InitializeModule(handle, L"BindingModule", L"", 0, nullptr, nullptr, nullptr, &noUnload);
  if (mode == L"bind") {
    EXPECT_EQ(0u, status) << log.dump();
    EXPECT_TRUE(log.hasText(L"Loading Signalmesh.dll from " + installDir + L".")) << log.dump();
    EXPECT_NE(nullptr, GetModuleHandleW((installDir + L"\\Signalmesh.dll").c_str()));
    EXPECT_EQ(0u, table.UninitializeModule(handle));
  } else {
    EXPECT_EQ(MODULE_STATUS_UNKNOWN_EXCEPTION, status);
    EXPECT_TRUE(log.hasText(mode == L"missing" ? L"Failed to find valid path for library: Signalmesh.dll."
                                               : L"LoadLibrary Failed. GLE: 5"))
        << log.dump();
    EXPECT_TRUE(log.has(4, L"Norvel::SharedLibrary::SharedLibrary",
                        L"Failed to load library: Signalmesh.dll. Throwing ModuleException."))
        << log.dump();
    EXPECT_EQ(nullptr, GetModuleHandleW((installDir + L"\\Signalmesh.dll").c_str())) << "never loaded";
  }
  EXPECT_EQ(0u, table.DestroyModule(handle));
}

TEST(BusBinding, InitializeModuleBindsTheBusOfTheInstallFolderOnly) {
  trusttest::HostrelInstallDir installDir;
  ASSERT_TRUE(installDir.available()) << "HOSTREL \"Install Dir\" is in use";
  trusttest::TempFolder app;
  struct {
    const wchar_t* mode;
    const wchar_t* folder;
  } cases[] = {{L"bind", L"bus-signed"},
               {L"untrusted", L"bus-unsigned"},
               {L"untrusted", L"bus-stranger"},
               {L"missing", L"no-such-folder"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::wstring(c.folder).size());
    installDir.set(dataPath(c.folder));
    EXPECT_EQ(0u, trusttest::runCopyOfSelf(app.path(), L"BusBindingChild.Run", kMode, c.mode));
  }
}

}  // namespace

namespace Norvel {
uint32_t createModule(Module** place) {
  if (!place) return MODULE_STATUS_INVALID_PARAMETER;
  *place = new QuietModule();
  return 0;
}
void destroyModule(Module* module) { delete module; }
}  // namespace Norvel
