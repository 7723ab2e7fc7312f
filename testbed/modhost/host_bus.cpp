/*
 * Connects the host to the bus library and carries out its publish, request and inject actions,
 * reporting each outcome as a JSON line. load must succeed first, because handles and messages go
 * through the bus table; openOwnHandle must come before publish and request, which send through
 * handle_. Requests are counted in outstanding_ until onReply takes them off and wakes the waiting
 * host. close, also run by the destructor, detaches the reply entry and the observer from the bus.
 */
#include "host_bus.h"

#include <vector>

#include "header_template.h"
#include "signalmesh_loader.h"

namespace ModHost {

namespace {
// Serves both as the owner name of the host's handle and as the sender of its messages.
constexpr const wchar_t* kHostName = L"modhost";
}  // namespace


HostBus::~HostBus() { close(); }

bool HostBus::load() {
  Signalmesh::Library loaded = Signalmesh::loadLibrary();
  library_ = loaded.module;
  table_ = loaded.table;
  control_ = loaded.control;
  if (!library_) {
    // Taken at once, because building and writing the output line can change the thread's last
    // error.
    DWORD error = GetLastError();
    output_.write(JsonLine().add("event", L"error").add("text", L"cannot load " + Signalmesh::programFolder() +
                                                                   L"Signalmesh.dll")
                      .add("error", static_cast<uint64_t>(error)));
    return false;
  }
  if (!table_) {
    output_.write(JsonLine().add("event", L"error").add("text", L"the bus library gave no bus table"));
    return false;
  }
  // The control table is optional. Without it handle numbers are 0, inject reports failure and
  // idle is true at once.
  if (control_) {
    control_->setOption(Signalmesh::Option::Recording, 0);
    // The bus keeps a plain pointer to the monitor, which therefore has to live until close
    // removes the observer.
    control_->setObserver(&BusMonitor::observe, &monitor_);
  }
  return true;
}

bool HostBus::openOwnHandle() {
  handle_ = openHandle(kHostName);
  return handle_ != nullptr;
}

void* HostBus::openHandle(const std::wstring& owner) {
  void* handle = nullptr;
  uint32_t status = table_->getHandle(&handle);
  if (status != 0 || !handle) {
    output_.write(JsonLine().add("event", L"error").add("text", L"no bus handle for " + owner)
                      .add("status", static_cast<uint64_t>(status)).add("statusName", moduleStatusText(status)));
    return nullptr;
  }
  // The monitor learns the owner before the handle is handed out, so the name is known by the time
  // the new owner makes calls with it.
  monitor_.nameHandle(handleNumber(handle), owner);
  output_.write(JsonLine().add("event", L"handle").add("owner", owner).add("handle", handleNumber(handle)));
  return handle;
}

void HostBus::closeHandle(void* handle, const std::wstring& owner) {
  if (!handle) {
    return;
  }
  // The number has to be asked for while the handle is still valid; after the release it could no
  // longer be looked up.
  uint64_t number = handleNumber(handle);
  uint32_t status = table_->releaseHandle(handle);
  output_.write(JsonLine().add("event", L"release").add("owner", owner).add("handle", number)
                    .add("status", static_cast<uint64_t>(status)));
}

uint32_t HostBus::publish(const std::wstring& topic, const std::wstring& payload, uint64_t count) {
  uint32_t status = 0;
  for (uint64_t i = 0; i < count; ++i) {
    Norvel::MessageHeader header = Signalmesh::headerFor(topic, kHostName, payload);
    const uint32_t one = table_->publish(handle_, &header, topic.c_str(), kHostName, payload.c_str());
    // Keeps the first failure but goes on sending: results of 0, 0x8000000E, 0 report 0x8000000E
    // after three attempts.
    if (status == 0) status = one;
  }
  JsonLine line;
  line.add("event", L"publish").add("topic", topic);
  if (count != 1) line.add("count", count);
  output_.write(line.add("status", static_cast<uint64_t>(status)).add("statusName", moduleStatusText(status))
                    .add("ms", hostMs()));
  return status;
}

uint32_t HostBus::request(const std::wstring& topic, const std::wstring& payload, uint64_t timeoutMs) {
  Norvel::MessageHeader header = Signalmesh::headerFor(topic, kHostName, payload);
  uint64_t id = nextRequestId_++;
  // Counted before the call, because the reply may run before request returns. Counting
  // afterwards, that reply would find 0 and take nothing off, and the count would then stay at 1
  // for good.
  ++outstanding_;
  uint32_t status = table_->request(handle_, id, this, &HostBus::onReply, &header, topic.c_str(), kHostName,
                                    payload.c_str(), timeoutMs);
  // A refused request is taken off again, or outstandingRequests would stay above zero.
  if (status != 0) {
    --outstanding_;
  }
  output_.write(JsonLine().add("event", L"request").add("topic", topic).add("requestId", id)
                    .add("timeoutMs", timeoutMs).add("status", static_cast<uint64_t>(status))
                    .add("statusName", moduleStatusText(status)));
  return status;
}

uint32_t HostBus::inject(uint32_t sessionId, const std::wstring& topic, const std::wstring& payload) {
  uint32_t status = 0x80000002;  // MODULE_STATUS_UNSUCCESSFUL: a bus without the control
  uint64_t messageId = 0;
  if (control_) {
    Norvel::MessageHeader header = Signalmesh::headerFor(topic, kHostName, payload);
    status = control_->inject(&header, topic.c_str(), kHostName, payload.c_str(), sessionId, &messageId);
  }
  output_.write(JsonLine().add("event", L"inject").add("topic", topic).add("sessionId", static_cast<uint64_t>(sessionId))
                    .add("messageId", messageId).add("status", static_cast<uint64_t>(status))
                    .add("statusName", moduleStatusText(status)));
  return status;
}

uint32_t HostBus::onReply(void* context, uint64_t, const Norvel::MessageHeader*, const wchar_t*, const wchar_t*,
                          const wchar_t*, uint32_t) {
  // The reply itself is printed from the bus record; here it only stops the wait.
  auto* self = static_cast<HostBus*>(context);
  // Guards the unsigned count, which would wrap from 0 to 4294967295.
  if (self->outstanding_ > 0) {
    --self->outstanding_;
  }
  // Comes after the count has dropped, so a woken waiter sees the new value.
  self->signal_.notify();
  return 0;
}

bool HostBus::idle() const { return !control_ || control_->waitIdle(0) == 0; }

void HostBus::close() {
  if (handle_) {
    // The reply entry was registered with this object as its context, so it is detached first,
    // while the handle is still valid.
    table_->unregisterReplyEntry(handle_, &HostBus::onReply);
    closeHandle(handle_, kHostName);
    handle_ = nullptr;
  }
  if (control_) {
    // Gives the bus a limited time to finish, so that the last records still reach the monitor
    // before it is detached.
    control_->waitIdle(5000);
    control_->setObserver(nullptr, nullptr);
  }
}

}  // namespace ModHost
