#include "bus_monitor.h"

namespace ModHost {

namespace {

const wchar_t* entryName(uint32_t entry) {
  static const wchar_t* const names[] = {L"getHandle",   L"releaseHandle",  L"publish",
                                         L"request",     L"subscribe",      L"subscribeFilter",
                                         L"unsubscribe", L"unregisterReplyEntry", L"publishFlagged",
                                         L"requestFlagged"};
  if (entry < sizeof(names) / sizeof(names[0])) {
    return names[entry];
  }
  return entry == Signalmesh::kEntryCreateObject ? L"CreateObject" : L"inject";
}

const wchar_t* routeName(Signalmesh::Route route) {
  switch (route) {
    case Signalmesh::Route::Subscribers: return L"subscribers";
    case Signalmesh::Route::Requester: return L"requester";
    case Signalmesh::Route::Dropped: return L"dropped";
  }
  return L"";
}

}  // namespace

void BusMonitor::nameHandle(uint64_t number, const std::wstring& owner) {
  std::lock_guard<std::mutex> guard(lock_);
  owners_[number] = owner;
}

void BusMonitor::observe(void* context, const Signalmesh::Record* record) {
  static_cast<BusMonitor*>(context)->onRecord(*record);
}

void BusMonitor::addOwner(JsonLine& line, const char* key, uint64_t handle) {
  line.add("handle", handle);
  auto found = owners_.find(handle);
  if (found != owners_.end()) {
    line.add(key, found->second);
  } else if (handle == 0) {
    line.add(key, L"outside");
  }
}

void BusMonitor::addSubscription(JsonLine& line, uint32_t id) {
  line.add("subscription", static_cast<uint64_t>(id));
  auto found = subscriptions_.find(id);
  if (found != subscriptions_.end()) {
    line.add(found->second.first ? "pattern" : "name", found->second.second);
  }
}

void BusMonitor::onRecord(const Signalmesh::Record& record) {
  std::lock_guard<std::mutex> guard(lock_);
  JsonLine line;
  switch (record.kind) {
    case Signalmesh::RecordKind::Message:
      line.add("event", L"message").add("topic", record.topic).add("sender", record.sender)
          .add("payload", record.payload).add("flags", static_cast<uint64_t>(record.header.flags))
          .add("messageId", record.header.messageId).add("requestId", record.header.requestId)
          .add("sessionId", static_cast<uint64_t>(record.header.sessionId));
      addOwner(line, "from", record.handle);
      line.add("route", routeName(record.route)).add("deliveries", static_cast<uint64_t>(record.result));
      output_.write(line);
      if (!until_.empty() && until_ == record.topic && !untilSeen_.exchange(true)) {
        signal_.notify();
      }
      return;
    case Signalmesh::RecordKind::Delivery:
      line.add("event", L"delivery");
      addOwner(line, "to", record.handle);
      addSubscription(line, record.subscription);
      line.add("topic", record.topic).add("messageId", record.header.messageId)
          .add("flags", static_cast<uint64_t>(record.header.flags))
          .add("status", static_cast<uint64_t>(record.status)).add("statusName", moduleStatusText(record.status));
      output_.write(line);
      return;
    case Signalmesh::RecordKind::Reply:
      line.add("event", L"reply");
      addOwner(line, "to", record.handle);
      line.add("requestId", record.requestId).add("status", static_cast<uint64_t>(record.status))
          .add("statusName", moduleStatusText(record.status)).add("result", static_cast<uint64_t>(record.result))
          .add("topic", record.topic).add("payload", record.payload).add("messageId", record.header.messageId);
      output_.write(line);
      return;
    case Signalmesh::RecordKind::Call:
      break;
  }
  if (record.entry == 4 || record.entry == 5) {
    if (record.subscription != 0) {
      subscriptions_[record.subscription] = {record.entry == 5, record.topic ? record.topic : L""};
    }
    line.add("event", L"subscribe");
    addOwner(line, "by", record.handle);
    line.add("subscription", static_cast<uint64_t>(record.subscription))
        .add(record.entry == 5 ? "pattern" : "name", record.topic).add("refused", record.subscription == 0);
    output_.write(line);
    return;
  }
  if (record.entry == 6) {
    line.add("event", L"unsubscribe");
    addOwner(line, "by", record.handle);
    addSubscription(line, record.subscription);
    line.add("status", static_cast<uint64_t>(record.status));
    output_.write(line);
    return;
  }
  if (traceBus_) {
    line.add("event", L"bus").add("entry", static_cast<uint64_t>(record.entry)).add("call", entryName(record.entry));
    addOwner(line, "by", record.handle);
    line.add("status", static_cast<uint64_t>(record.status)).add("statusName", moduleStatusText(record.status));
    if (record.entry == 3 || record.entry == 9) {
      line.add("requestId", record.requestId).add("timeoutMs", record.timeoutMs);
    }
    output_.write(line);
  }
}

}  // namespace ModHost
