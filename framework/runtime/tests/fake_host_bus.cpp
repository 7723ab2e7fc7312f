#include "fake_host_bus.h"

#include <cstring>

namespace testing_bus {

namespace {

FakeHostBus* current = nullptr;
int handleToken = 0;

Norvel::MessageHeader headerOf(const Norvel::MessageHeader* header) {
  Norvel::MessageHeader copy;
  std::memset(&copy, 0, sizeof(copy));
  if (header != nullptr) copy = *header;
  return copy;
}

uint32_t getHandle(void** handle) {
  if (current->getHandleStatus != 0) return current->getHandleStatus;
  ++current->handlesOpened;
  *handle = &handleToken;
  return 0;
}
uint32_t releaseHandle(void*) {
  ++current->handlesReleased;
  return current->releaseStatus;
}
uint32_t publishAt(int entry, Norvel::MessageHeader* header, const wchar_t* topic, const wchar_t* sender,
                   const wchar_t* payload) {
  current->published.push_back(PublishedCall{entry, headerOf(header), topic, sender, payload});
  if (current->publishResults.empty()) return 0;
  uint32_t result = current->publishResults.front();
  current->publishResults.erase(current->publishResults.begin());
  return result;
}
uint32_t publish(void*, Norvel::MessageHeader* header, const wchar_t* topic, const wchar_t* sender,
                 const wchar_t* payload) {
  return publishAt(2, header, topic, sender, payload);
}
uint32_t publishFlagged(void*, Norvel::MessageHeader* header, const wchar_t* topic, const wchar_t* sender,
                        const wchar_t* payload) {
  return publishAt(8, header, topic, sender, payload);
}
uint32_t requestAt(int entry, uint64_t requestId, void* replyContext, Norvel::HostReplyEntry replyEntry,
                   Norvel::MessageHeader* header, const wchar_t* topic, uint64_t timeoutMs) {
  RequestCall call{entry, requestId, replyContext, replyEntry, headerOf(header), topic, timeoutMs};
  current->requests.push_back(call);
  if (current->requestStatus != 0) return current->requestStatus;
  if (current->onRequest) current->onRequest(call);
  return 0;
}
uint32_t request(void*, uint64_t requestId, void* replyContext, Norvel::HostReplyEntry replyEntry,
                 Norvel::MessageHeader* header, const wchar_t* topic, const wchar_t*, const wchar_t*,
                 uint64_t timeoutMs) {
  return requestAt(3, requestId, replyContext, replyEntry, header, topic, timeoutMs);
}
uint32_t requestFlagged(void*, uint64_t requestId, void* replyContext, Norvel::HostReplyEntry replyEntry,
                        Norvel::MessageHeader* header, const wchar_t* topic, const wchar_t*, const wchar_t*,
                        uint64_t timeoutMs) {
  return requestAt(9, requestId, replyContext, replyEntry, header, topic, timeoutMs);
}
uint32_t subscribeAt(int entry, void* context, Norvel::HostMessageEntry messageEntry, const wchar_t* name) {
  uint32_t id = current->refuseSubscriptions ? 0 : current->nextSubscriptionId++;
  current->subscriptions.push_back(SubscribeCall{entry, context, messageEntry, name, id});
  return id;
}
uint32_t subscribe(void*, void* context, Norvel::HostMessageEntry messageEntry, const wchar_t* name) {
  return subscribeAt(4, context, messageEntry, name);
}
uint32_t subscribeFilter(void*, void* context, Norvel::HostMessageEntry messageEntry, const wchar_t* pattern) {
  return subscribeAt(5, context, messageEntry, pattern);
}
uint32_t unsubscribe(void*, uint32_t id) {
  current->unsubscribed.push_back(id);
  return 0;
}
uint32_t unregisterReplyEntry(void*, Norvel::HostReplyEntry) {
  ++current->replyEntryUnregistered;
  return 0;
}

const Norvel::BusFunctionTable kTable = {getHandle, releaseHandle, publish, request, subscribe, subscribeFilter,
                                         unsubscribe, unregisterReplyEntry, publishFlagged, requestFlagged};

}  // namespace

const Norvel::BusFunctionTable* FakeHostBus::table() { return &kTable; }
void* FakeHostBus::handle() { return &handleToken; }

ScopedFakeHostBus::ScopedFakeHostBus(FakeHostBus& fake) { current = &fake; }
ScopedFakeHostBus::~ScopedFakeHostBus() { current = nullptr; }

bool busLibraryBesideProgram() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path);
  folder.resize(folder.rfind(L'\\') + 1);
  return GetFileAttributesW((folder + L"Signalmesh.dll").c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace testing_bus
