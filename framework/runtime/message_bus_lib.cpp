#include "runtime/message_bus_lib.h"

#include <string>

#include "base/logging.h"
#include "runtime/message_bus_shim_impl.h"
#include "runtime/module_exception.h"
#include "runtime/module_status.h"

namespace Norvel {

namespace {

const wchar_t kBusLibraryName[] = L"Signalmesh.dll";

// The bus library's full path in the folder of the process's executable.
std::wstring busLibraryPath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
    if (length == 0) return std::wstring();
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  size_t slash = path.rfind(L'\\');
  return (slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1)) + kBusLibraryName;
}

}  // namespace

MessageBusLib::MessageBusLib(std::shared_ptr<SharedLibrary> library, std::shared_ptr<MessageBusShim> innerShim)
    : library_(std::move(library)), innerShim_(std::move(innerShim)) {
  const std::wstring path = busLibraryPath();
  module_ = path.empty() ? nullptr : LoadLibraryExW(path.c_str(), nullptr, 0);
  if (module_ == nullptr) {
    NV_LOG_ERROR(L"Norvel::MessageBusLib::MessageBusLib", L"Failed to load library: %ls. Throwing ModuleException.",
                 kBusLibraryName);
    throw ModuleException("Failed to load library");
  }
  auto createObject = reinterpret_cast<BusCreateObjectFunction>(GetProcAddress(module_, "CreateObject"));
  if (createObject == nullptr) {
    FreeLibrary(module_);
    NV_LOG_ERROR(L"Norvel::MessageBusLib::MessageBusLib",
                 L"Failed to import functions from library: %ls. Throwing ModuleException.", kBusLibraryName);
    throw ModuleException("Failed to import functions from library");
  }
  functions_ = createObject(kBusInterfaceVersion);
  if (functions_ == nullptr) {
    FreeLibrary(module_);
    NV_LOG_ERROR(L"Norvel::MessageBusLib::MessageBusLib",
                 L"Failed to get message bus functions object. Throwing ModuleException.");
    throw ModuleException("Failed to get message bus functions object");
  }
  uint32_t status = functions_->getHandle(&handle_);
  if (status != MODULE_STATUS_SUCCESS) {
    FreeLibrary(module_);
    NV_LOG_ERROR(L"Norvel::MessageBusLib::MessageBusLib",
                 L"Failed to get message bus handle. Error code: %ls(%lu). Throwing ModuleException.",
                 moduleStatusName(status), static_cast<unsigned long>(status));
    throw ModuleException("Failed to get message bus handle");
  }
  try {
    if (!innerShim_) innerShim_ = std::make_shared<MessageBusShimImpl>(handle_, functions_);
  } catch (...) {
    functions_->releaseHandle(handle_);
    FreeLibrary(module_);
    throw;
  }
}

MessageBusLib::~MessageBusLib() {
  innerShim_.reset();
  try {
    uint32_t status = functions_->releaseHandle(handle_);
    if (status != MODULE_STATUS_SUCCESS) {
      NV_LOG_WARNING(L"Norvel::MessageBusLib::~MessageBusLib", L"Failed to release message bus. Error code %ls(%lu).",
                     moduleStatusName(status), static_cast<unsigned long>(status));
    }
  } catch (...) {
  }
  library_.reset();
  FreeLibrary(module_);
}

uint32_t MessageBusLib::publish(const std::shared_ptr<Message>& message, bool flag) {
  return innerShim_->publish(message, flag);
}

uint32_t MessageBusLib::request(const std::shared_ptr<Message>& message, uint64_t requestId, void* replyContext,
                                uint64_t timeoutMs, bool flag) {
  return innerShim_->request(message, requestId, replyContext, timeoutMs, flag);
}

uint32_t MessageBusLib::unregisterReplyEntry() { return innerShim_->unregisterReplyEntry(); }

uint32_t MessageBusLib::subscribe(const std::wstring& messageName, void* context) {
  return innerShim_->subscribe(messageName, context);
}

uint32_t MessageBusLib::subscribeFilter(const std::wstring& pattern, void* context) {
  return innerShim_->subscribeFilter(pattern, context);
}

uint32_t MessageBusLib::unsubscribe(uint32_t subscriptionId) { return innerShim_->unsubscribe(subscriptionId); }

}  // namespace Norvel
