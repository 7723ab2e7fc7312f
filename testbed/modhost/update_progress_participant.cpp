// A built-in bus participant: `--update-progress DELAY_MS STATUS[,STATUS...]` stands in for
// the suite's update manager. An update runs from the participant's start: it creates the
// update-running event "Global\{834C46D9-6762-4FF9-8279-2C04C8B1162C}default" and, every
// DELAY_MS, publishes "Core.Update.UpdateProgress" with {"status":"<next status>"}. The event
// is closed right after a finished status ("completed", "no_update_available", "cancelled",
// "error") was published, else at the end of the run; no status is published twice.
// Lines printed: "update-running" (running true/false, epochMs) when the event is made and
// closed, and "update-progress" (status, epochMs taken just before the publish, publish
// status) for every publish, so a test can order them against other clocks of the machine.
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/suite_events.h"
#include "header_template.h"
#include "command_line.h"
#include "host_participant.h"

namespace ModHost {
namespace {

constexpr wchar_t kProgressTopic[] = L"Core.Update.UpdateProgress";
constexpr wchar_t kRunningEvent[] = L"Global\\{834C46D9-6762-4FF9-8279-2C04C8B1162C}default";

uint64_t epochMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

bool finished(const std::wstring& status) {
  return status == L"completed" || status == L"no_update_available" || status == L"cancelled" || status == L"error";
}

// "a,b,c" as its parts; none may be empty.
bool parseStatuses(const std::wstring& text, std::vector<std::wstring>* out) {
  std::vector<std::wstring> parts;
  size_t begin = 0;
  for (;;) {
    size_t comma = text.find(L',', begin);
    std::wstring part = text.substr(begin, comma == std::wstring::npos ? std::wstring::npos : comma - begin);
    if (part.empty()) return false;
    parts.push_back(std::move(part));
    if (comma == std::wstring::npos) break;
    begin = comma + 1;
  }
  *out = std::move(parts);
  return true;
}

class UpdateProgressParticipant : public HostParticipant {
 public:
  UpdateProgressParticipant(uint32_t delayMs, std::vector<std::wstring> statuses)
      : delayMs_(delayMs), statuses_(std::move(statuses)) {}
  ~UpdateProgressParticipant() override { stop(); }

  std::wstring name() const override { return L"update-progress"; }

  uint32_t start(const ParticipantContext& context) override {
    bus_ = context.bus;
    handle_ = context.handle;
    output_ = &context.output;
    // As the updater makes it: with the suite's access list (the modules believe no other).
    Norvel::SuiteEvent made = Norvel::createSuiteEvent(kRunningEvent, true, false);
    running_ = made.handle.release();
    if (running_ == nullptr) {
      output_->write(JsonLine().add("event", L"error").add("text", std::wstring(L"cannot create ") + kRunningEvent)
                         .add("win32", static_cast<uint64_t>(GetLastError())));
      return 0x80000002;
    }
    output_->write(JsonLine().add("event", L"update-running").add("running", true).add("epochMs", epochMs()));
    thread_ = std::thread([this] { run(); });
    return 0;
  }

  void stop() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wakeUp_.notify_all();
    if (thread_.joinable()) thread_.join();
    endUpdate();
  }

 private:
  void run() {
    for (const std::wstring& status : statuses_) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        if (wakeUp_.wait_for(lock, std::chrono::milliseconds(delayMs_), [this] { return stopping_; })) return;
      }
      const std::wstring payload = L"{\"status\":\"" + escapeJson(status) + L"\"}";
      const std::wstring sender = name();
      Norvel::MessageHeader header = Signalmesh::headerFor(kProgressTopic, sender, payload);
      const uint64_t at = epochMs();
      const uint32_t published = bus_->publish(handle_, &header, kProgressTopic, sender.c_str(), payload.c_str());
      output_->write(JsonLine().add("event", L"update-progress").add("status", status).add("epochMs", at)
                         .add("publishStatus", static_cast<uint64_t>(published)));
      if (finished(status)) {
        endUpdate();
        return;
      }
    }
  }

  // Closes the update-running event once (from the publishing thread or from stop).
  void endUpdate() {
    HANDLE event = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      event = running_;
      running_ = nullptr;
    }
    if (event == nullptr) return;
    CloseHandle(event);
    output_->write(JsonLine().add("event", L"update-running").add("running", false).add("epochMs", epochMs()));
  }

  const uint32_t delayMs_;
  const std::vector<std::wstring> statuses_;
  const Norvel::BusFunctionTable* bus_ = nullptr;
  void* handle_ = nullptr;
  HostOutput* output_ = nullptr;
  std::mutex mutex_;
  std::condition_variable wakeUp_;
  bool stopping_ = false;
  HANDLE running_ = nullptr;
  std::thread thread_;
};

ParticipantRegistration registration{
    {L"--update-progress", 2,
     L"DELAY_MS STATUS[,STATUS...]   an update runs (its named event exists); publish Core.Update.UpdateProgress "
     L"with the next status every DELAY_MS",
     [](const std::vector<std::wstring>& arguments) -> std::unique_ptr<HostParticipant> {
       uint64_t delay = 0;
       std::vector<std::wstring> statuses;
       if (!parseNumber(arguments[0], &delay) || delay > UINT32_MAX || !parseStatuses(arguments[1], &statuses)) {
         return nullptr;
       }
       return std::make_unique<UpdateProgressParticipant>(static_cast<uint32_t>(delay), std::move(statuses));
     }}};

}  // namespace
}  // namespace ModHost
