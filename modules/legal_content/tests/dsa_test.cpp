// The default-app decisions over the registry (in an HKLM sandbox), the factory-mode test through
// the wrapper of its export look-up, and the module's payload reading and request handler.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dsa.h"
#include "norvel_test/hklm_sandbox.h"
#include "norvel_test/log_capture.h"
#include "norvel_test/recording_program_starter.h"
#include "plan_actions_api.h"
#include "plan_actions_impl.h"
#include "runtime/message.h"
#include "runtime/module.h"

namespace {

using NorvelTest::HklmSandbox;

const std::wstring kSuite = L"SOFTWARE\\Quorva\\QWK";
const std::wstring kApps = L"SOFTWARE\\Quorva\\QWK\\Settings\\ApplicationInfo";
const std::wstring kSetupState = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Setup\\State";

// A registry value of any type, or none.
struct Value {
  DWORD type;
  std::vector<BYTE> data;
};
Value dword(DWORD v) { return {REG_DWORD, std::vector<BYTE>(reinterpret_cast<BYTE*>(&v), reinterpret_cast<BYTE*>(&v) + 4)}; }
Value text(const std::wstring& t) {
  auto* bytes = reinterpret_cast<const BYTE*>(t.c_str());
  // The terminating null is counted in: text(L"1") is 2 characters of 2 bytes, so 4 bytes, as long
  // as a DWORD. FeatureValueAText therefore differs from dword(1) in its type, not in its length.
  return {REG_SZ, std::vector<BYTE>(bytes, bytes + (t.size() + 1) * sizeof(wchar_t))};
}
Value qword(uint64_t v) { return {REG_QWORD, std::vector<BYTE>(reinterpret_cast<BYTE*>(&v), reinterpret_cast<BYTE*>(&v) + 8)}; }

// An empty optional writes nothing, so the value stays as it was, missing in a fresh sandbox. The
// path is the real HKLM one, so a sandbox must be alive whenever this is called.
void set(const std::wstring& key, const wchar_t* name, const std::optional<Value>& value) {
  if (!value) return;
  ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), name, value->type, value->data.data(),
                            static_cast<DWORD>(value->data.size())),
            ERROR_SUCCESS);
}

struct NotificationCase {
  const char* name;
  std::vector<std::wstring> apps;
  std::optional<Value> enabled;   // "IsWindowsDSAEnabled"
  // Once the TQJ key exists, the two results below are opposites; without it both are false, so
  // neither can be derived from the other.
  std::optional<Value> uac;       // "disabled_after_uac"
  bool offer;                     // NeedTriggerDSA: the notification state is "off"
  bool weAreDefault;              // AreWeDSA
};

// An offer needs the TQJ key in either letter case, IsWindowsDSAEnabled as a REG_DWORD of 1, and
// disabled_after_uac as a REG_DWORD of 1 or 3. With TQJ there and any of the rest unmet, as with a
// UAC value of 2, the answer is that we are the default already.
const NotificationCase kNotificationCases[] = {
    {"TakenAfterUac3", {L"QWK", L"tqj"}, dword(1), dword(3), true, false},
    {"TakenAfterUac1", {L"TQJ"}, dword(1), dword(1), true, false},
    {"NotTakenAfterUac2", {L"TQJ"}, dword(1), dword(2), false, true},
    {"NoUacValue", {L"TQJ"}, dword(1), std::nullopt, false, true},
    {"UacOfAnotherType", {L"TQJ"}, dword(1), text(L"3"), false, true},
    {"FeatureOff", {L"TQJ"}, dword(0), dword(3), false, true},
    {"FeatureValueMissing", {L"TQJ"}, std::nullopt, dword(3), false, true},
    {"FeatureValueAText", {L"TQJ"}, text(L"1"), dword(3), false, true},
    {"FeatureValueOfEightBytes", {L"TQJ"}, qword(1), dword(3), false, true},
    {"AntivirusMissing", {L"QWK", L"XRY"}, dword(1), dword(3), false, false},
    {"NoApplicationList", {}, dword(1), dword(3), false, false},
};

class Notification : public ::testing::TestWithParam<NotificationCase> {
 protected:
  // The fixture is built anew for each row, so keys made for one row do not reach the next.
  HklmSandbox sandbox;
};

TEST_P(Notification, Decides) {
  const NotificationCase& c = GetParam();
  ASSERT_TRUE(sandbox.ok());
  for (const auto& app : c.apps) ASSERT_TRUE(HklmSandbox::createKey(kApps + L"\\" + app));
  set(kSuite, L"IsWindowsDSAEnabled", c.enabled);
  set(kSuite, L"disabled_after_uac", c.uac);
  Norvel::PlanActionsApi api;
  EXPECT_EQ(api.NeedTriggerDSA(), c.offer);
  EXPECT_EQ(Norvel::AreWeDSA(), c.weAreDefault);
}

// The row's name becomes part of the test's name, so it must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(DefaultApp, Notification, ::testing::ValuesIn(kNotificationCases),
                         [](const ::testing::TestParamInfo<NotificationCase>& info) { return info.param.name; });

// The wrapper answers kernel32's export: present (complete, not complete, failing) or missing.
class FakeDll : public Norvel::DllAPI {
 public:
  // A null pointer plays the missing export, as GetProcAddress would report it.
  explicit FakeDll(FARPROC oobe) : oobe_(oobe) {}
  bool getModuleHandleEx(DWORD, const wchar_t* name, HMODULE* module) override {
    names.push_back(name);
    *module = reinterpret_cast<HMODULE>(0x1000);
    return true;
  }
  // The made-up handle is only compared, never used: it shows that the handle from the module
  // look-up is the one passed on here.
  FARPROC getProcAddress(HMODULE module, const char* name) override {
    EXPECT_EQ(module, reinterpret_cast<HMODULE>(0x1000));
    EXPECT_STREQ(name, "OOBEComplete");
    return oobe_;
  }
  std::vector<std::wstring> names;

 private:
  FARPROC oobe_;
};

BOOL WINAPI oobeComplete(PBOOL complete) {
  *complete = TRUE;
  return TRUE;
}
BOOL WINAPI oobeRunning(PBOOL complete) {
  *complete = FALSE;
  return TRUE;
}
// Leaves the output untouched and sets ERROR_NOT_READY, which is 21, the number expected in the
// log message at the end of the test below.
BOOL WINAPI oobeFailing(PBOOL) {
  SetLastError(ERROR_NOT_READY);
  return FALSE;
}

// The export outranks the image state: the first two rows set them against each other and the
// export's answer stands. A failing export means factory mode without falling back to the
// registry. Only when the export is missing is ImageState read, and then just a REG_SZ equal to
// IMAGE_STATE_COMPLETE, in any letter case, ends factory mode.
TEST(FactoryMode, FollowsTheExportAndElseTheImageState) {
  HklmSandbox sandbox;
  ASSERT_TRUE(sandbox.ok());
  NorvelTest::LogCapture log;
  struct Case {
    const char* name;
    FARPROC oobe;
    std::optional<Value> imageState;
    bool factoryMode;
  } cases[] = {
      {"ExportSaysComplete", reinterpret_cast<FARPROC>(&oobeComplete), text(L"IMAGE_STATE_UNDEPLOYABLE"), false},
      {"ExportSaysRunning", reinterpret_cast<FARPROC>(&oobeRunning), text(L"IMAGE_STATE_COMPLETE"), true},
      {"ExportFails", reinterpret_cast<FARPROC>(&oobeFailing), text(L"IMAGE_STATE_COMPLETE"), true},
      {"NoExportImageComplete", nullptr, text(L"image_state_complete"), false},
      {"NoExportImageNotComplete", nullptr, text(L"IMAGE_STATE_SPECIALIZE_RESEAL_TO_OOBE"), true},
      {"NoExportImageOfAnotherType", nullptr, dword(1), true},
      {"NoExportImageTooLong", nullptr, text(std::wstring(300, L'A')), true},
      {"NoExportNoImage", nullptr, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One sandbox serves all rows and an empty optional writes nothing, so without this
    // NoExportNoImage would still find the 300 letters of the row before. The result is not
    // checked because the value may be missing already.
    RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kSetupState.c_str(), L"ImageState");
    set(kSetupState, L"ImageState", c.imageState);
    auto dll = std::make_shared<FakeDll>(c.oobe);
    EXPECT_EQ(Norvel::CFactoryMode(dll).IsInFactoryMode(), c.factoryMode);
    // Comparing the whole list also pins the number of look-ups to one for each question.
    EXPECT_EQ(dll->names, std::vector<std::wstring>{L"kernel32.dll"});
  }
  // The capture spans the whole loop; this message comes from the ExportFails row.
  EXPECT_TRUE(log.has(4, L"Windows API OOBEComplete failed. error 21"));
}

// Wine 8's kernel32 has no OOBEComplete, so the product reads "ImageState" there: when this
// fails, Wine gained the export and the image-state cases above no longer show Wine's path.
TEST(FactoryMode, WineHasNoOOBECompleteExport) {
  // No reference is taken, so none is released; kernel32 is loaded in every process. Windows
  // itself has the export, so this test holds under Wine only.
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  ASSERT_NE(kernel, nullptr);
  EXPECT_EQ(GetProcAddress(kernel, "OOBEComplete"), nullptr) << "Wine's kernel32 now exports OOBEComplete";
}

// The request is refused before any program is started: without the antivirus component, with
// the feature off, and while setup runs.
TEST(RequestDSA, RefusedWithoutStartingAnything) {
  // Each row breaks one condition and meets the others, so a refusal can be traced to that
  // condition.
  struct Case {
    const char* name;
    bool antivirus;
    DWORD enabled;
    std::optional<Value> imageState;
  } cases[] = {
      {"NoAntivirus", false, 1, text(L"IMAGE_STATE_COMPLETE")},
      {"FeatureOff", true, 0, text(L"IMAGE_STATE_COMPLETE")},
      {"SetupRunning", true, 1, text(L"IMAGE_STATE_UNDEPLOYABLE")},
      {"NoImageState", true, 1, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made inside the loop, so that the TQJ key and the values of one row are gone before the
    // next.
    HklmSandbox sandbox;
    ASSERT_TRUE(sandbox.ok());
    if (c.antivirus) {
      ASSERT_TRUE(HklmSandbox::createKey(kApps + L"\\TQJ"));
    }
    ASSERT_TRUE(HklmSandbox::setDword(kSuite, L"IsWindowsDSAEnabled", c.enabled));
    set(kSetupState, L"ImageState", c.imageState);
    NorvelTest::LogCapture log;
    NorvelTest::RecordingProgramStarter starter;
    EXPECT_FALSE(Norvel::RequestDSA(starter));
    // The false result alone would not tell a refusal from a start that failed; the empty list and
    // the two log checks do.
    EXPECT_TRUE(starter.starts().empty());
    EXPECT_FALSE(log.containsText(L"QvSync.exe")) << log.dump();
    EXPECT_TRUE(log.of(L"RunQvSyncExe").empty()) << log.dump();
  }
}

// --- the module's payload reading and request handler ---

class FakeFacade : public Norvel::PlanActionsApi {
 public:
  // Counts the calls and gives the preset answer, whatever the argument.
  bool RequestDSA(unsigned char) override {
    ++requests;
    return answer;
  }
  bool answer = true;
  int requests = 0;
};

// The message name and the publisher given here appear in the log texts expected below, so they
// change together.
std::shared_ptr<Norvel::Message> messageWith(const std::wstring& payload) {
  return Norvel::createMessage(L"Core.DSA.MakeDefaultRequest", L"ui", payload);
}

// The result tells whether the payload is JSON, not whether the member was found. Parsed payloads
// without a string of that name empty the output, unparsed ones leave it alone, and a text with an
// embedded null is cut there: a, null, b gives a.
TEST(PlanActionsPayload, NamedStringMember) {
  Norvel::PlanActionsImpl module(std::make_shared<FakeFacade>(), nullptr);
  NorvelTest::LogCapture log;
  struct Case {
    const wchar_t* payload;
    bool parsed;
    std::wstring source;
  } cases[] = {
      {L"{\"source\":\"ui\"}", true, L"ui"},       {L"{\"other\":1}", true, L""},
      {L"{\"source\":5}", true, L""},              {L"[\"source\"]", true, L""},
      {L"\"source\"", true, L""},                   {L"not json", false, L"kept"},
      {L"", false, L"kept"},                        {L"{\"source\":\"a\\u0000b\"}", true, L"a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.payload);
    // A preset text tells an output left alone from one that was emptied.
    std::wstring source = L"kept";
    EXPECT_EQ(module.GetNamedPayloadString(messageWith(c.payload), L"source", source), c.parsed);
    EXPECT_EQ(source, c.source);
  }
  // Balanced and valid JSON, but nested 100 deep: the refusal shows that the parser limits its
  // depth.
  std::wstring deep = std::wstring(100, L'[') + std::wstring(100, L']');
  std::wstring source = L"kept";
  EXPECT_FALSE(module.GetNamedPayloadString(messageWith(deep), L"source", source));
  EXPECT_TRUE(log.has(4, L"Failed to parse userData of msg: Core.DSA.MakeDefaultRequest from publish: ui"));
  EXPECT_TRUE(log.has(4, L"Failed to get payLoad (source) value from the message: Core.DSA.MakeDefaultRequest"));
}

TEST(PlanActionsPayload, TheRequestHandlerAsksTheFacadeWhateverTheSource) {
  auto facade = std::make_shared<FakeFacade>();
  Norvel::PlanActionsImpl module(facade, nullptr);
  NorvelTest::LogCapture log;
  EXPECT_EQ(module.handleCoreDSAMakeDefaultRequestMessage(messageWith(L"{\"source\":\"ui\"}")), 0u);
  // Checked before the next call, since the capture keeps adding up and that call logs this very
  // text.
  EXPECT_FALSE(log.hasText(L"Invalid RequestDSA message. Set source to unknown"));
  EXPECT_EQ(module.handleCoreDSAMakeDefaultRequestMessage(messageWith(L"{}")), 0u);
  EXPECT_TRUE(log.has(4, L"Invalid RequestDSA message. Set source to unknown"));
  // The module shares this object, so the changed answer takes effect without making a new module.
  facade->answer = false;
  EXPECT_EQ(module.handleCoreDSAMakeDefaultRequestMessage(messageWith(L"[]")), 0x80000002u);
  EXPECT_TRUE(log.has(4, L"Failed to call RequestDSA for Core.DSA.MakeDefaultRequest"));
  // All three requests reached the facade, also the two whose payload names no source.
  EXPECT_EQ(facade->requests, 3);
}

// The deliverable's factory: a null place is refused; a module is made with a facade of its own
// and no container, and goes through its virtual destructor.
TEST(PlanActionsFactory, MakesTheModuleWithoutContainer) {
  EXPECT_EQ(Norvel::createModule(nullptr), 0x80000008u);
  Norvel::Module* module = nullptr;
  ASSERT_EQ(Norvel::createModule(&module), 0u);
  ASSERT_NE(module, nullptr);
  EXPECT_NE(dynamic_cast<Norvel::PlanActionsImpl*>(module), nullptr);
  EXPECT_EQ(module->start(), 0u);
  EXPECT_EQ(module->uninitialize(), 0u);
  // What the factory made goes back through its counterpart, after uninitialize; the raw pointer
  // has no other owner here.
  Norvel::destroyModule(module);
}

}  // namespace
