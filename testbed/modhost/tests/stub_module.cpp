// stubmod.dll: a module written straight against the entry table and the bus table, with
// no framework, for the tests of the host itself. It checks the order and the thread of
// the entry calls (0x800000FF when wrong), and on the bus:
//   "Stub.Echo" (name), "Stub\.Pattern\..*" (pattern): publishes "Stub.Seen" {"module","topic","by"}
//   "Stub.Question": answers the request with the request's payload
//   "Stub.Unload": asks the host to unload the module, from the delivery thread
//   StartModule publishes "Stub.Started" {"module","properties":{...}}
//   DirectMessage publishes "Stub.Direct" {"module","topic","payload"}
// Property "stub.failStart" = "1" makes StartModule fail; "stub.unloadInStart" = "1" makes
// StartModule ask to be unloaded, on the host's own thread. "stub.print" = text: StartModule
// prints the text and a line feed on the C runtime's stdout, and DestroyModule writes it once
// more, without a line feed, to the process's standard output handle.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "header_template.h"
#include "runtime/module_abi.h"

namespace {

constexpr uint32_t kInvalidState = 0x800000FF;
constexpr uint32_t kInvalidParameter = 0x80000008;

enum class Stage { Created, Initialized, Started, Stopped, Uninitialized };

struct Stub;
struct SubscriptionContext {
  Stub* stub;
  const wchar_t* by;
};

struct Stub {
  std::wstring name;
  DWORD hostThread = 0;
  Stage stage = Stage::Created;
  std::vector<std::pair<std::wstring, std::wstring>> properties;
  void* managerContext = nullptr;
  Norvel::UnloadModuleFunction unload = nullptr;
  std::atomic<DWORD> insideUnload{0};  // the thread that is inside the host's unload function
  void* bus = nullptr;
  const Norvel::BusFunctionTable* table = nullptr;
  bool ownHandle = false;
  std::vector<uint32_t> subscriptions;
  SubscriptionContext byName{this, L"name"};
  SubscriptionContext byPattern{this, L"pattern"};
  SubscriptionContext question{this, L"question"};
  SubscriptionContext unloader{this, L"unload"};
};

std::wstring quote(const std::wstring& text) {
  std::wstring out = L"\"";
  for (wchar_t c : text) {
    if (c == L'"' || c == L'\\') out += L'\\';
    out += c;
  }
  return out + L"\"";
}


void publish(Stub* stub, const std::wstring& topic, const std::wstring& payload) {
  Norvel::MessageHeader h = Signalmesh::headerFor(topic, stub->name, payload);
  stub->table->publish(stub->bus, &h, topic.c_str(), stub->name.c_str(), payload.c_str());
}

uint32_t askToUnload(Stub* stub) {
  stub->insideUnload = GetCurrentThreadId();
  uint32_t status = stub->unload(stub->managerContext, stub->name.c_str(), 0);
  stub->insideUnload = 0;
  return status;
}

uint32_t onMessage(void* context, const Norvel::MessageHeader* received, const wchar_t* topic, const wchar_t*,
                   const wchar_t* payload) {
  auto* subscription = static_cast<SubscriptionContext*>(context);
  Stub* stub = subscription->stub;
  std::wstring by = subscription->by;
  if (by == L"question") {
    Norvel::MessageHeader answer = *received;
    answer.flags = 1u << Norvel::kAnswerBit;
    std::memcpy(answer.targetBlock, received->originBlock, sizeof(answer.targetBlock));
    std::memcpy(answer.targetTag, received->originTag, sizeof(answer.targetTag));
    answer.requestId = received->messageId;
    return stub->table->publish(stub->bus, &answer, topic, stub->name.c_str(), payload);
  }
  if (by == L"unload") {
    return askToUnload(stub);
  }
  publish(stub, L"Stub.Seen",
          L"{\"module\":" + quote(stub->name) + L",\"topic\":" + quote(topic) + L",\"by\":" + quote(by) + L"}");
  return 0;
}

// An entry is in order only on the host's main thread, and never inside the unload call.
bool onHostThread(const Stub* stub) {
  return GetCurrentThreadId() == stub->hostThread && stub->insideUnload != GetCurrentThreadId();
}

Stub* stubOf(Norvel::ModuleHandle* handle) { return reinterpret_cast<Stub*>(handle); }

uint32_t NewModule(Norvel::ModuleHandle** place, const wchar_t* name) {
  if (!place) return kInvalidParameter;
  auto* stub = new Stub();
  stub->name = name ? name : L"";
  stub->hostThread = GetCurrentThreadId();
  *place = reinterpret_cast<Norvel::ModuleHandle*>(stub);
  return 0;
}

std::string utf8(const std::wstring& text) {
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size, nullptr, nullptr);
  return bytes;
}

const std::wstring* propertyOf(const Stub* stub, const wchar_t* key) {
  for (const auto& [name, value] : stub->properties) {
    if (name == key) return &value;
  }
  return nullptr;
}

uint32_t DestroyModule(Norvel::ModuleHandle* handle) {
  Stub* stub = stubOf(handle);
  if (!stub) return kInvalidParameter;
  if (const std::wstring* text = propertyOf(stub, L"stub.print")) {
    std::string bytes = utf8(*text);
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  }
  bool inOrder = onHostThread(stub) && (stub->stage == Stage::Uninitialized || stub->stage == Stage::Created);
  delete stub;
  return inOrder ? 0 : kInvalidState;
}

uint32_t initialize(Stub* stub, uint32_t count, const wchar_t* const* keys, const wchar_t* const* values,
                    void* context, Norvel::UnloadModuleFunction unload) {
  if (!onHostThread(stub) || stub->stage != Stage::Created || !unload) return kInvalidState;
  for (uint32_t i = 0; i < count; ++i) {
    stub->properties.emplace_back(keys[i], values[i]);
  }
  stub->managerContext = context;
  stub->unload = unload;
  auto add = [&](bool pattern, const wchar_t* text, SubscriptionContext* subscriptionContext) {
    uint32_t id = pattern ? stub->table->subscribeFilter(stub->bus, subscriptionContext, &onMessage, text)
                          : stub->table->subscribe(stub->bus, subscriptionContext, &onMessage, text);
    if (id) stub->subscriptions.push_back(id);
    return id != 0;
  };
  if (!add(false, L"Stub.Echo", &stub->byName) || !add(true, L"Stub\\.Pattern\\..*", &stub->byPattern) ||
      !add(false, L"Stub.Question", &stub->question) || !add(false, L"Stub.Unload", &stub->unloader)) {
    return 0x80000002;
  }
  stub->stage = Stage::Initialized;
  return 0;
}

uint32_t InitializeModule(Norvel::ModuleHandle* handle, const wchar_t*, const wchar_t*, uint32_t count,
                          const wchar_t* const* keys, const wchar_t* const* values, void* context,
                          Norvel::UnloadModuleFunction unload) {
  Stub* stub = stubOf(handle);
  if (!stub) return kInvalidParameter;
  // Bind the bus library ourselves, from the host's folder, as a deliverable does.
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path);
  folder = folder.substr(0, folder.find_last_of(L"\\/") + 1);
  HMODULE library = LoadLibraryW((folder + L"Signalmesh.dll").c_str());
  auto create = library ? reinterpret_cast<Norvel::BusCreateObjectFunction>(GetProcAddress(library, "CreateObject"))
                        : nullptr;
  stub->table = create ? create(Norvel::kBusInterfaceVersion) : nullptr;
  if (!stub->table || stub->table->getHandle(&stub->bus) != 0) return 0x8000000F;
  stub->ownHandle = true;
  return initialize(stub, count, keys, values, context, unload);
}

uint32_t InitializeModuleV2(Norvel::ModuleHandle* handle, const wchar_t*, const wchar_t*, uint32_t count,
                            const wchar_t* const* keys, const wchar_t* const* values, void* context,
                            Norvel::UnloadModuleFunction unload, void* bus, const Norvel::BusFunctionTable* table) {
  Stub* stub = stubOf(handle);
  if (!stub) return kInvalidParameter;
  if (!bus || !table) return 0x8000000F;
  stub->bus = bus;
  stub->table = table;
  return initialize(stub, count, keys, values, context, unload);
}

uint32_t StartModule(Norvel::ModuleHandle* handle) {
  Stub* stub = stubOf(handle);
  if (!stub) return kInvalidParameter;
  if (!onHostThread(stub) || stub->stage != Stage::Initialized) return kInvalidState;
  std::wstring properties;
  bool failStart = false;
  bool unloadInStart = false;
  for (const auto& [key, value] : stub->properties) {
    properties += (properties.empty() ? L"" : L",") + quote(key) + L":" + quote(value);
    failStart = failStart || (key == L"stub.failStart" && value == L"1");
    unloadInStart = unloadInStart || (key == L"stub.unloadInStart" && value == L"1");
  }
  if (const std::wstring* text = propertyOf(stub, L"stub.print")) {
    std::string line = utf8(*text) + "\n";
    fwrite(line.data(), 1, line.size(), stdout);
    fflush(stdout);
  }
  publish(stub, L"Stub.Started", L"{\"module\":" + quote(stub->name) + L",\"properties\":{" + properties + L"}}");
  if (failStart) return 0x80000002;
  if (unloadInStart && askToUnload(stub) != 0) return 0x80000002;
  stub->stage = Stage::Started;
  return 0;
}

uint32_t StopModule(Norvel::ModuleHandle* handle) {
  Stub* stub = stubOf(handle);
  if (!stub) return kInvalidParameter;
  if (!onHostThread(stub) || stub->stage != Stage::Started) return kInvalidState;
  stub->stage = Stage::Stopped;
  return 0;
}

uint32_t UninitializeModule(Norvel::ModuleHandle* handle) {
  Stub* stub = stubOf(handle);
  if (!stub) return kInvalidParameter;
  bool inOrder = onHostThread(stub) && (stub->stage == Stage::Stopped || stub->stage == Stage::Initialized);
  for (uint32_t id : stub->subscriptions) {
    stub->table->unsubscribe(stub->bus, id);
  }
  stub->subscriptions.clear();
  if (stub->ownHandle) {
    stub->table->releaseHandle(stub->bus);
  }
  stub->stage = Stage::Uninitialized;
  return inOrder ? 0 : kInvalidState;
}

uint32_t DirectMessage(Norvel::ModuleHandle* handle, const Norvel::MessageHeader*, const wchar_t* topic,
                       const wchar_t*, const wchar_t* payload) {
  Stub* stub = stubOf(handle);
  if (!stub) return kInvalidParameter;
  if (stub->stage != Stage::Started) return kInvalidState;
  publish(stub, L"Stub.Direct",
          L"{\"module\":" + quote(stub->name) + L",\"topic\":" + quote(topic) + L",\"payload\":" + quote(payload) +
              L"}");
  return 0;
}

const Norvel::ModuleFunctionTable kTable = {NewModule,  DestroyModule,      InitializeModule, StartModule,
                                            StopModule, UninitializeModule, DirectMessage,    InitializeModuleV2};

}  // namespace

extern "C" {
__declspec(dllexport) const Norvel::ModuleFunctionTable* CreateObject() { return &kTable; }
__declspec(dllexport) uint32_t GetVersionNum() { return Norvel::kModuleInterfaceVersion; }
__declspec(dllexport) const char* GetVersionStr() { return Norvel::kModuleInterfaceVersionText; }
__declspec(dllexport) void ReleaseObject(void*) {}
}
