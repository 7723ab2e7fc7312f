// The host bus library's function table (CreateObject(2001000) of Signalmesh.dll) and the
// two entries through which the host calls back into a deliverable.
#pragma once

#include <cstdint>

#include "runtime/message_header.h"

namespace Norvel {

constexpr uint32_t kBusInterfaceVersion = 2001000;

// Called by the host once per matching subscription; context = that subscription's handler.
using HostMessageEntry = uint32_t (*)(void* context, const MessageHeader* header, const wchar_t* topic,
                                      const wchar_t* sender, const wchar_t* payload);
// Called by the host once per accepted request: status 0 answer, 0x8000000D time-out, else failure.
using HostReplyEntry = uint32_t (*)(void* replyContext, uint64_t requestId, const MessageHeader* header,
                                    const wchar_t* topic, const wchar_t* sender, const wchar_t* payload,
                                    uint32_t status);

struct BusFunctionTable {
  uint32_t (*getHandle)(void** handle);                                                       // 0
  uint32_t (*releaseHandle)(void* handle);                                                    // 1
  uint32_t (*publish)(void* handle, MessageHeader* header, const wchar_t* topic,              // 2
                      const wchar_t* sender, const wchar_t* payload);
  uint32_t (*request)(void* handle, uint64_t requestId, void* replyContext,                   // 3
                      HostReplyEntry replyEntry, MessageHeader* header, const wchar_t* topic,
                      const wchar_t* sender, const wchar_t* payload, uint64_t timeoutMs);
  uint32_t (*subscribe)(void* handle, void* context, HostMessageEntry entry,                  // 4
                        const wchar_t* messageName);
  uint32_t (*subscribeFilter)(void* handle, void* context, HostMessageEntry entry,            // 5
                              const wchar_t* pattern);
  uint32_t (*unsubscribe)(void* handle, uint32_t subscriptionId);                             // 6
  uint32_t (*unregisterReplyEntry)(void* handle, HostReplyEntry replyEntry);                  // 7
  uint32_t (*publishFlagged)(void* handle, MessageHeader* header, const wchar_t* topic,       // 8
                             const wchar_t* sender, const wchar_t* payload);
  uint32_t (*requestFlagged)(void* handle, uint64_t requestId, void* replyContext,            // 9
                             HostReplyEntry replyEntry, MessageHeader* header, const wchar_t* topic,
                             const wchar_t* sender, const wchar_t* payload, uint64_t timeoutMs);
};

// Export of the bus library.
using BusCreateObjectFunction = const BusFunctionTable* (*)(uint32_t interfaceVersion);

}  // namespace Norvel
