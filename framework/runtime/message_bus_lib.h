// Binds the host's bus library when the host does not hand over its bus table: loads
// Signalmesh.dll through SharedLibrary (found in the host program's folder or the host
// platform's install folder, block-list and signature checked), gets the bus function table,
// opens a bus handle of its own and forwards every operation to an adapter over that handle.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "runtime/host_bus_api.h"
#include "runtime/message_bus_shim.h"
#include "runtime/shared_library.h"

namespace Norvel {

extern const std::wstring busLibraryName;
extern const std::vector<std::wstring> busLibraryFolders;

class MessageBusLib : public MessageBusShim {
 public:
  // Either argument may be empty: the library is then loaded and the adapter made here.
  // Throws ModuleException when the library, its table or a handle cannot be had.
  MessageBusLib(std::shared_ptr<SharedLibrary> library, std::shared_ptr<MessageBusShim> innerShim);
  ~MessageBusLib() override;
  MessageBusLib(const MessageBusLib&) = delete;
  MessageBusLib& operator=(const MessageBusLib&) = delete;

  uint32_t publish(const std::shared_ptr<Message>& message, bool flag) override;
  uint32_t request(const std::shared_ptr<Message>& message, uint64_t requestId, void* replyContext,
                   uint64_t timeoutMs, bool flag) override;
  uint32_t unregisterReplyEntry() override;
  uint32_t subscribe(const std::wstring& messageName, void* context) override;
  uint32_t subscribeFilter(const std::wstring& pattern, void* context) override;
  uint32_t unsubscribe(uint32_t subscriptionId) override;

  // The description of the bus library from the host platform's registry key, for an empty
  // folder list. The OS information and registry seams may be empty.
  static LibraryInfo loadFromRegistry(std::shared_ptr<Tessel::OSInfo> osInfo = nullptr,
                                      std::shared_ptr<RegistryAPI> registry = nullptr,
                                      std::shared_ptr<ShlObjAPI> shell = nullptr);

 private:
  std::shared_ptr<SharedLibrary> library_;
  std::shared_ptr<MessageBusShim> innerShim_;
  void* handle_ = nullptr;
  const BusFunctionTable* functions_ = nullptr;
};

}  // namespace Norvel
