/*
 * Takes modules from library file to running state and down again, writing an output line for each
 * entry called and folding failures into one success flag. load leaves a record in modules_ even
 * when it stops early, and the record's state and handle decide which shutdown entries are due.
 * Unload requests reach unloadModule on the module's own thread; they are normally queued under
 * unloadLock_ and turned into teardowns by processUnloads. Whoever tears a module down first
 * claims it by setting tearingDown under that lock, so its shutdown entries run once.
 */
#include "module_manager.h"

#include <vector>

#include "header_template.h"

namespace ModHost {

namespace {
constexpr uint32_t kNotFound = 0x8000000A;
constexpr uint32_t kInvalidParameter = 0x80000008;

// Falls back to the path as given when the call fails or the result does not fit; for a short
// buffer the call returns the size needed, hence the >= test.
std::wstring fullPath(const std::wstring& path) {
  std::vector<wchar_t> buffer(32768, L'\0');
  DWORD length = GetFullPathNameW(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
  return length == 0 || length >= buffer.size() ? path : std::wstring(buffer.data(), length);
}

std::wstring fileName(const std::wstring& path) {
  size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}
}  // namespace

void ModuleManager::error(const std::wstring& text, const std::wstring& module) {
  allSucceeded_ = false;
  output_.write(JsonLine().add("event", L"error").add("module", module).add("text", text));
}

// The module's entry has already run as the status argument, so "ms" is taken after it returned.
uint32_t ModuleManager::entry(Loaded& module, const wchar_t* name, uint32_t status) {
  output_.write(JsonLine().add("event", L"entry").add("module", module.name).add("entry", name)
                    .add("status", static_cast<uint64_t>(status)).add("statusName", moduleStatusText(status))
                    .add("ms", hostMs()));
  if (status != 0) {
    allSucceeded_ = false;
  }
  return status;
}

void ModuleManager::load(const ModuleSpec& spec, const std::vector<Property>& commonProperties) {
  auto owned = std::make_unique<Loaded>();
  Loaded& module = *owned;
  module.name = spec.name;
  module.path = fullPath(spec.path);
  module.skipUninitialize = spec.skipUninitialize;
  // Stays Failed until NewModule succeeds, so an early return leaves teardown nothing but the
  // library to free.
  module.state = State::Failed;
  {
    // Module threads walk modules_ in unloadModule, so growing it needs the lock. The reference
    // stays valid because the record itself lives on the heap.
    std::lock_guard<std::mutex> guard(unloadLock_);
    modules_.push_back(std::move(owned));
  }

  // With this flag the library's own dependencies are looked up beside it, which needs the
  // absolute path made above.
  module.library = LoadLibraryExW(module.path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!module.library) {
    error(L"cannot load " + module.path + L" (error " + std::to_wstring(GetLastError()) + L")", module.name);
    return;
  }
  auto create = reinterpret_cast<Norvel::ModuleCreateObjectFunction>(GetProcAddress(module.library, "CreateObject"));
  auto versionNum =
      reinterpret_cast<Norvel::ModuleGetVersionNumFunction>(GetProcAddress(module.library, "GetVersionNum"));
  auto versionStr =
      reinterpret_cast<Norvel::ModuleGetVersionStrFunction>(GetProcAddress(module.library, "GetVersionStr"));
  if (!create || !versionNum || !versionStr || !GetProcAddress(module.library, "ReleaseObject")) {
    error(L"the deliverable lacks one of CreateObject, GetVersionNum, GetVersionStr, ReleaseObject", module.name);
    return;
  }
  uint32_t version = versionNum();
  const char* text = versionStr();
  std::wstring versionText;
  // Going through unsigned char keeps bytes from 0x80 up from being sign-extended: 0xE9 becomes
  // 0x00E9, not 0xFFE9. A null text gives an empty string.
  for (const char* p = text; p && *p; ++p) {
    versionText += static_cast<wchar_t>(static_cast<unsigned char>(*p));
  }
  output_.write(JsonLine().add("event", L"load").add("module", module.name).add("path", module.path)
                    .add("version", static_cast<uint64_t>(version)).add("versionText", versionText));
  // Checked before CreateObject, so that an entry table of another layout is never called through.
  if (version != Norvel::kModuleInterfaceVersion) {
    error(L"interface version " + std::to_wstring(version) + L" is not 2001000", module.name);
    return;
  }
  module.table = create();
  if (!module.table) {
    error(L"CreateObject gave no entry table", module.name);
    return;
  }
  if (entry(module, L"NewModule", module.table->NewModule(&module.handle, module.name.c_str())) != 0 ||
      !module.handle) {
    // A handle that came with a failure status is dropped, so teardown calls no entry on it.
    module.handle = nullptr;
    return;
  }
  module.state = State::Created;

  // Properties: the module's own, then those for every module; as the module keeps the
  // first value of a key, its own value wins.
  std::vector<Property> properties = spec.properties;
  properties.insert(properties.end(), commonProperties.begin(), commonProperties.end());
  // These pointers borrow the strings in `properties`, which must not change from here on; they
  // end with this function.
  std::vector<const wchar_t*> keys;
  std::vector<const wchar_t*> values;
  for (const auto& property : properties) {
    keys.push_back(property.first.c_str());
    values.push_back(property.second.c_str());
  }
  std::wstring secondName = fileName(module.path);
  uint32_t count = static_cast<uint32_t>(properties.size());
  uint32_t status = 0;
  if (legacyInit_) {
    status = module.table->InitializeModule(module.handle, module.name.c_str(), secondName.c_str(), count,
                                            keys.data(), values.data(), this, &ModuleManager::unloadModule);
    status = entry(module, L"InitializeModule", status);
  } else {
    // Without a bus handle the state stays Created, so DestroyModule is the only entry still to
    // come.
    module.busHandle = bus_.openHandle(module.name);
    if (!module.busHandle) {
      allSucceeded_ = false;
      return;
    }
    status = module.table->InitializeModuleV2(module.handle, module.name.c_str(), secondName.c_str(), count,
                                              keys.data(), values.data(), this, &ModuleManager::unloadModule,
                                              module.busHandle, bus_.table());
    status = entry(module, L"InitializeModuleV2", status);
  }
  if (status != 0) {
    return;  // the module stays in its handle: only DestroyModule follows
  }
  module.state = State::Initialized;
  // A module that fails to start stays Initialized: teardown skips StopModule but still
  // uninitialises it.
  if (entry(module, L"StartModule", module.table->StartModule(module.handle)) == 0) {
    module.state = State::Started;
  }
}

// The index counts failed loads too, since load records a module before trying it: if module 0
// failed, the next one is still 1. Failed and torn-down modules have no handle and end in the
// error line.
void ModuleManager::direct(size_t index, const std::wstring& topic, const std::wstring& payload) {
  if (index >= modules_.size() || !modules_[index]->handle) {
    error(L"--direct " + topic + L": the module is not loaded", index < modules_.size() ? modules_[index]->name : L"");
    return;
  }
  Loaded& module = *modules_[index];
  const std::wstring sender = L"modhost";
  Norvel::MessageHeader header = Signalmesh::headerFor(topic, sender, payload);
  entry(module, L"DirectMessage",
        module.table->DirectMessage(module.handle, &header, topic.c_str(), sender.c_str(), payload.c_str()));
}

// Answers 0 when a live module bears the name. If several do, a queued request reaches them all,
// while the in-call path takes just the first one not yet claimed.
uint32_t ModuleManager::unloadModule(void* context, const wchar_t* moduleName, uint32_t reserved) {
  // Called by a module on any of its threads: only noted here; the host tears the module
  // down later on its main thread, once no unload call is running any more.
  // With the test option --unload-in-call the module is torn down inside the call instead,
  // unless the host is tearing it down already.
  auto* self = static_cast<ModuleManager*>(context);
  if (!self || !moduleName) {
    return kInvalidParameter;
  }
  // Raised before anything else: processUnloads holds off while it is non-zero, so the library is
  // not freed under a running call.
  ++self->insideUnload_;
  const std::wstring name = moduleName;  // the module's text goes with the module
  bool known = false;
  Loaded* inCall = nullptr;
  {
    std::lock_guard<std::mutex> guard(self->unloadLock_);
    for (const auto& module : self->modules_) {
      if (module->name == name && module->handle) {
        known = true;
        if (self->unloadInCall_ && !module->tearingDown && !inCall) {
          module->tearingDown = true;
          inCall = module.get();
        }
      }
    }
    if (known && !inCall) {
      self->unloadRequests_.push_back(UnloadRequest{name, std::chrono::steady_clock::now()});
    }
  }
  uint32_t status = known ? 0 : kNotFound;
  self->output_.write(JsonLine().add("event", L"unload").add("module", name)
                          .add("reserved", static_cast<uint64_t>(reserved)).add("status", static_cast<uint64_t>(status))
                          .add("thread", static_cast<uint64_t>(GetCurrentThreadId())).add("inCall", inCall != nullptr)
                          .add("ms", hostMs()));
  // Runs after the lock is released, because tearDownModule takes it again. The library stays
  // loaded, as this call still returns into it; unloadAll frees it.
  if (inCall) {
    self->tearDownModule(*inCall);
  }
  --self->insideUnload_;
  // Comes after the count has dropped, so this call no longer turns away the main thread it wakes.
  self->signal_.notify();
  return status;
}

bool ModuleManager::unloadsWaiting() {
  std::lock_guard<std::mutex> guard(unloadLock_);
  return !unloadRequests_.empty();
}

void ModuleManager::processUnloads() {
  // After its count drops, a call still has to return through module code; this delay gives it
  // time to get out.
  constexpr auto kLater = std::chrono::milliseconds(20);
  std::vector<std::wstring> due;
  {
    std::lock_guard<std::mutex> guard(unloadLock_);
    if (insideUnload_ != 0) {
      return;
    }
    auto now = std::chrono::steady_clock::now();
    for (auto it = unloadRequests_.begin(); it != unloadRequests_.end();) {
      if (now - it->when >= kLater) {
        due.push_back(it->name);
        it = unloadRequests_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // The lock is free here because teardown runs module code that may call unloadModule. A name
  // queued twice does no harm: the second pass finds no handle.
  for (const auto& name : due) {
    for (auto& module : modules_) {
      if (module->name == name && module->handle) {
        tearDown(*module);
      }
    }
  }
}

void ModuleManager::tearDown(Loaded& module) {
  bool mine = false;
  {
    std::lock_guard<std::mutex> guard(unloadLock_);
    if (module.handle && !module.tearingDown) {
      module.tearingDown = true;
      mine = true;
    }
  }
  if (mine) {
    tearDownModule(module);
  }
  // Also reached by modules that failed to load fully or were torn down in a call. While another
  // thread is still tearing the module down, its handle is set and the library stays.
  if (module.library && !module.handle) {
    FreeLibrary(module.library);
    module.library = nullptr;
    // Whether the library left the process (a module may keep a reference of its own).
    HMODULE still = nullptr;
    // The flag keeps this query from adding a reference of its own.
    const bool loaded = GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, module.path.c_str(), &still) != FALSE;
    output_.write(JsonLine().add("event", L"library").add("module", module.name).add("call", L"FreeLibrary")
                      .add("loaded", loaded));
  }
}

// Started gives StopModule, UninitializeModule, DestroyModule; Initialized drops the first;
// Created leaves just DestroyModule.
void ModuleManager::tearDownModule(Loaded& module) {
  if (module.handle) {
    if (module.state == State::Started) {
      entry(module, L"StopModule", module.table->StopModule(module.handle));
    }
    if ((module.state == State::Started || module.state == State::Initialized) && !module.skipUninitialize) {
      entry(module, L"UninitializeModule", module.table->UninitializeModule(module.handle));
      if (destroyDelayMs_ != 0) Sleep(static_cast<DWORD>(destroyDelayMs_));
    }
    entry(module, L"DestroyModule", module.table->DestroyModule(module.handle));
    // Held just for the clearing, not across the entries, which may call unloadModule; from here
    // on such a call no longer finds this module.
    std::lock_guard<std::mutex> guard(unloadLock_);
    module.handle = nullptr;
  }
  module.state = State::Failed;
  // Closed last, since the module may use its bus handle until DestroyModule returns.
  bus_.closeHandle(module.busHandle, module.name);
  module.busHandle = nullptr;
}

void ModuleManager::unloadAll() {
  // Gives running unload calls up to 5 s (500 x 10 ms). Requests still queued are then dropped, as
  // every module goes anyway.
  for (int waited = 0; insideUnload_ != 0 && waited < 500; ++waited) {
    Sleep(10);
  }
  {
    std::lock_guard<std::mutex> guard(unloadLock_);
    unloadRequests_.clear();
  }
  for (auto it = modules_.rbegin(); it != modules_.rend(); ++it) {
    tearDown(**it);
  }
}

}  // namespace ModHost
