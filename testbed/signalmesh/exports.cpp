// The exports of Signalmesh.dll: the four standard ones, whose CreateObject(2001000) gives
// the ten-entry bus table, and the test-control table.
#include "bus.h"
#include "signalmesh_control.h"

namespace {

using Signalmesh::Bus;

// The tables hold plain function pointers, which cannot carry an object, so these wrappers look up
// the one Bus and forward to it.
uint32_t getHandle(void** handle) { return Bus::instance().getHandle(handle); }
uint32_t releaseHandle(void* handle) { return Bus::instance().releaseHandle(handle); }
// The first argument given to Bus is this function's position in kTable. Publish and request each
// serve two entries, and the number is what tells them apart in records and failure injection.
uint32_t publish(void* handle, Norvel::MessageHeader* header, const wchar_t* topic, const wchar_t* sender,
                 const wchar_t* payload) {
  return Bus::instance().publish(2, handle, header, topic, sender, payload);
}
// Same path as publish, but under number 8, so a failure set for entry 2 is not meant for this
// one.
uint32_t publishFlagged(void* handle, Norvel::MessageHeader* header, const wchar_t* topic, const wchar_t* sender,
                        const wchar_t* payload) {
  return Bus::instance().publish(8, handle, header, topic, sender, payload);
}
uint32_t request(void* handle, uint64_t requestId, void* replyContext, Norvel::HostReplyEntry replyEntry,
                 Norvel::MessageHeader* header, const wchar_t* topic, const wchar_t* sender, const wchar_t* payload,
                 uint64_t timeoutMs) {
  return Bus::instance().request(3, handle, requestId, replyContext, replyEntry, header, topic, sender, payload,
                                 timeoutMs);
}
// Shares Bus::request with entry 3; only the number 9 differs.
uint32_t requestFlagged(void* handle, uint64_t requestId, void* replyContext, Norvel::HostReplyEntry replyEntry,
                        Norvel::MessageHeader* header, const wchar_t* topic, const wchar_t* sender,
                        const wchar_t* payload, uint64_t timeoutMs) {
  return Bus::instance().request(9, handle, requestId, replyContext, replyEntry, header, topic, sender, payload,
                                 timeoutMs);
}
uint32_t subscribe(void* handle, void* context, Norvel::HostMessageEntry entry, const wchar_t* name) {
  return Bus::instance().subscribe(4, handle, context, entry, name);
}
// Entries 4 and 5 share Bus::subscribe: under 4 the text is a topic name, under 5 a pattern.
uint32_t subscribeFilter(void* handle, void* context, Norvel::HostMessageEntry entry, const wchar_t* pattern) {
  return Bus::instance().subscribe(5, handle, context, entry, pattern);
}
uint32_t unsubscribe(void* handle, uint32_t id) { return Bus::instance().unsubscribe(handle, id); }
uint32_t unregisterReplyEntry(void* handle, Norvel::HostReplyEntry entry) {
  return Bus::instance().unregisterReplyEntry(handle, entry);
}

// The order is the contract: a caller reaches a function by its position, and the numbers passed
// above must equal it. Here publish is at 2, request at 3, publishFlagged at 8 and requestFlagged
// at 9. Moving an entry without changing its number would make records and injected failures name
// the wrong one.
const Norvel::BusFunctionTable kTable = {getHandle,       releaseHandle, publish,     request,
                                         subscribe,       subscribeFilter, unsubscribe, unregisterReplyEntry,
                                         publishFlagged,  requestFlagged};

void setObserver(Signalmesh::Observer observer, void* context) {
  Bus::instance().journal().setObserver(observer, context);
}
void setOption(Signalmesh::Option option, uint32_t value) { Bus::instance().journal().setOption(option, value); }
uint64_t recordCount() { return Bus::instance().journal().count(); }
// Valid indexes run from 0 to recordCount() - 1. Check the result even so, since another thread
// may clear the records between the two calls.
bool readRecord(uint64_t index, Signalmesh::Record* out) { return Bus::instance().journal().read(index, out); }
void clearRecords() { Bus::instance().journal().clear(); }
void failEntry(uint32_t entry, uint32_t status, uint32_t times) {
  Bus::instance().journal().failEntry(entry, status, times);
}
// Takes no bus handle, so a test can send a message without opening one first.
uint32_t inject(const Norvel::MessageHeader* header, const wchar_t* topic, const wchar_t* sender,
                const wchar_t* payload, uint32_t sessionId, uint64_t* messageId) {
  return Bus::instance().inject(header, topic, sender, payload, sessionId, messageId);
}
uint32_t waitIdle(uint32_t timeoutMs) { return Bus::instance().waitIdle(timeoutMs); }
uint64_t handleNumber(void* handle) { return Bus::instance().handleNumber(handle); }
uint32_t openHandles() { return Bus::instance().openHandles(); }
uint32_t pendingRequests() { return Bus::instance().pendingRequests(); }
uint32_t subscriptionCount() { return Bus::instance().subscriptionCount(); }
// Resets the journal only: handles, subscriptions and pending requests stay in the Bus, so a test
// has to release its own.
void reset() { Bus::instance().journal().reset(); }
void refuseName(const wchar_t* topic) { Bus::instance().journal().refuseName(topic); }

// Positional like kTable: the order must follow the fields of ControlTable. Several fields have
// the same function type, so swapping openHandles and pendingRequests, for example, would still
// compile.
const Signalmesh::ControlTable kControl = {setObserver,  setOption,   recordCount,    readRecord,
                                           clearRecords, failEntry,   inject,         waitIdle,
                                           handleNumber, openHandles, pendingRequests, subscriptionCount,
                                           reset,        refuseName};

}  // namespace

extern "C" {

// The injected failure is tested before the version, so a call with a wrong version also uses one
// up: after failEntry(100, status, 1), a wrong-version call takes the failure and the next correct
// call gets the table. The status is lost, as null is the only way to report failure here.
__declspec(dllexport) const Norvel::BusFunctionTable* CreateObject(uint32_t interfaceVersion) {
  Bus& bus = Bus::instance();
  if (bus.shouldFailCreate() || interfaceVersion != Norvel::kBusInterfaceVersion) {
    return nullptr;
  }
  return &kTable;
}

__declspec(dllexport) uint32_t GetVersionNum() { return Norvel::kBusInterfaceVersion; }

__declspec(dllexport) const char* GetVersionStr() { return "2.1.0"; }

// Nothing to free: CreateObject hands out the address of a static table, the same one to every
// caller.
__declspec(dllexport) void ReleaseObject(void*) {}

// An unknown version gets null instead of a table whose layout the caller might misread.
__declspec(dllexport) const Signalmesh::ControlTable* SignalmeshTestControl(uint32_t version) {
  return version == Signalmesh::kControlVersion ? &kControl : nullptr;
}

}  // extern "C"
