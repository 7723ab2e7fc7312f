// The settings manager inside modhost.exe, and the analytics hit display.
//
//   --settings FILE         the settings manager, keeping what is set in FILE across runs
//   --settings-memory       the settings manager, in memory only
//   --settings-fault KIND   answer badly (or notify late) from the start (see settings_service.h
//                           for KIND);
//                           the topic "SettingsManager.Test.Fault" {"fault": KIND} does the same
//   --analytics-hits FILE   the analytics stand-in records hits in FILE; each is printed at the end
//                           as {"event":"analytics-hit","hit":JSON text}
// Every message the settings manager receives is printed as
// {"event":"settings-request","topic","sender","payload"} before it is answered.
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_handle.h"
#include "host_participant.h"
#include "runtime/message_header.h"
#include "settings_service.h"

namespace {

using SettingsManagerStandIn::Fault;
using SettingsManagerStandIn::SettingsService;

// Fault options and running settings managers meet here, whatever their order.
struct FaultBoard {
  std::mutex lock;
  Fault initial = Fault::None;
  std::set<SettingsService*> running;

  static FaultBoard& get() {
    static FaultBoard board;
    return board;
  }
  void apply(Fault fault) {
    std::lock_guard<std::mutex> g(lock);
    initial = fault;
    for (auto* service : running) service->setFault(fault);
  }
};

class SettingsParticipant : public ModHost::HostParticipant {
 public:
  explicit SettingsParticipant(std::wstring file) : service_(std::move(file)) {}
  ~SettingsParticipant() override { endLate(); }

  std::wstring name() const override { return L"SettingsManager"; }

  uint32_t start(const ModHost::ParticipantContext& context) override {
    bus_ = context.bus;
    handle_ = context.handle;
    output_ = &context.output;
    {
      auto& board = FaultBoard::get();
      std::lock_guard<std::mutex> g(board.lock);
      service_.setFault(board.initial);
      board.running.insert(&service_);
    }
    std::vector<std::wstring> topics = SettingsService::requestTopics();
    topics.push_back(SettingsService::kFaultTopic);
    for (const auto& topic : topics) {
      const uint32_t id = bus_->subscribe(handle_, this, &SettingsParticipant::onMessage, topic.c_str());
      if (id == 0) {
        return 0x80000002;  // MODULE_STATUS_UNSUCCESSFUL
      }
      subscriptions_.push_back(id);
    }
    return 0;
  }

  void stop() override {
    for (uint32_t id : subscriptions_) bus_->unsubscribe(handle_, id);
    subscriptions_.clear();
    endLate();
    auto& board = FaultBoard::get();
    std::lock_guard<std::mutex> g(board.lock);
    board.running.erase(&service_);
  }

 private:
  static uint32_t onMessage(void* context, const Norvel::MessageHeader* header, const wchar_t* topic,
                            const wchar_t* sender, const wchar_t* payload) {
    auto* self = static_cast<SettingsParticipant*>(context);
    try {
      return self->handle(header, topic ? topic : L"", sender ? sender : L"", payload ? payload : L"");
    } catch (...) {
      return 0x8000000F;  // MODULE_STATUS_UNKNOWN_EXCEPTION
    }
  }

  uint32_t handle(const Norvel::MessageHeader* header, const std::wstring& topic, const std::wstring& sender,
                  const std::wstring& payload) {
    output_->write(ModHost::JsonLine()
                       .add("event", L"settings-request")
                       .add("topic", topic)
                       .add("sender", sender)
                       .add("payload", payload));
    SettingsManagerStandIn::Outcome outcome = service_.handle(topic, payload);
    if (outcome.answer && header != nullptr) {
      // The answer names the request: its origin becomes our target, its id our request id.
      Norvel::MessageHeader answer = Norvel::headerTemplate();
      Norvel::setHeaderFlag(&answer, Norvel::kAnswerBit);
      std::memcpy(answer.targetBlock, header->originBlock, sizeof answer.targetBlock);
      std::memcpy(answer.targetTag, header->originTag, sizeof answer.targetTag);
      answer.requestId = header->messageId;
      bus_->publish(handle_, &answer, topic.c_str(), name().c_str(), outcome.answer->c_str());
    }
    if (service_.fault() == Fault::LateNotify) {
      publishLate(outcome.notifications);
      return 0;
    }
    for (const auto& note : outcome.notifications) publishNow(note);
    return 0;
  }

  void publishNow(const SettingsManagerStandIn::Publication& note) {
    Norvel::MessageHeader plain = Norvel::headerTemplate();
    bus_->publish(handle_, &plain, note.topic.c_str(), name().c_str(), note.payload.c_str());
  }

  // A settings manager whose notifications come late: each a second after its change, in order,
  // from a thread of its own.
  void publishLate(const std::vector<SettingsManagerStandIn::Publication>& notes) {
    std::lock_guard<std::mutex> g(lateLock_);
    if (stopping_) return;
    const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLateNotifyMs);
    for (const auto& note : notes) late_.push_back({due, note});
    if (!lateThread_.joinable()) lateThread_ = std::thread(&SettingsParticipant::lateLoop, this);
    lateChanged_.notify_all();
  }

  // Late notifications not yet published are dropped.
  void endLate() {
    {
      std::lock_guard<std::mutex> g(lateLock_);
      stopping_ = true;
      late_.clear();
    }
    lateChanged_.notify_all();
    if (lateThread_.joinable()) lateThread_.join();
  }

  void lateLoop() {
    std::unique_lock<std::mutex> g(lateLock_);
    while (!stopping_) {
      if (late_.empty()) {
        lateChanged_.wait(g);
        continue;
      }
      if (lateChanged_.wait_until(g, late_.front().due) != std::cv_status::timeout) continue;
      SettingsManagerStandIn::Publication note = late_.front().note;
      late_.pop_front();
      g.unlock();
      publishNow(note);
      g.lock();
    }
  }

  struct Late {
    std::chrono::steady_clock::time_point due;
    SettingsManagerStandIn::Publication note;
  };
  static constexpr unsigned kLateNotifyMs = 1000;
  std::mutex lateLock_;
  std::condition_variable lateChanged_;
  std::deque<Late> late_;
  bool stopping_ = false;
  std::thread lateThread_;

  SettingsService service_;
  const Norvel::BusFunctionTable* bus_ = nullptr;
  void* handle_ = nullptr;
  ModHost::HostOutput* output_ = nullptr;
  std::vector<uint32_t> subscriptions_;
};

// Takes no part in the bus: only sets the fault of the settings managers.
class FaultParticipant : public ModHost::HostParticipant {
 public:
  explicit FaultParticipant(Fault fault) : fault_(fault) { FaultBoard::get().apply(fault); }
  std::wstring name() const override { return L"SettingsManagerFault"; }
  uint32_t start(const ModHost::ParticipantContext&) override {
    FaultBoard::get().apply(fault_);
    return 0;
  }
  void stop() override {}

 private:
  Fault fault_;
};

// Names the analytics stand-in's hit file for this process; prints every hit at the end.
class AnalyticsHitsParticipant : public ModHost::HostParticipant {
 public:
  explicit AnalyticsHitsParticipant(std::wstring file) : file_(std::move(file)) {
    DeleteFileW(file_.c_str());
    SetEnvironmentVariableW(L"NORVEL_ANALYTICS_HITS", file_.c_str());
  }
  std::wstring name() const override { return L"AnalyticsHits"; }
  uint32_t start(const ModHost::ParticipantContext& context) override {
    output_ = &context.output;
    return 0;
  }
  void stop() override {
    Norvel::UniqueFileHandle f(CreateFileW(file_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                           OPEN_EXISTING, 0, nullptr));
    if (!f || output_ == nullptr) return;
    std::string bytes(1 << 20, '\0');
    DWORD read = 0;
    if (!ReadFile(f.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr)) read = 0;
    f.reset();
    bytes.resize(read);
    size_t start = 0;
    while (start < bytes.size()) {
      size_t end = bytes.find('\n', start);
      if (end == std::string::npos) end = bytes.size();
      const std::string line = bytes.substr(start, end - start);
      const int n = MultiByteToWideChar(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0);
      std::wstring hit(n > 0 ? n : 0, L'\0');
      if (n > 0) MultiByteToWideChar(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), hit.data(), n);
      output_->write(ModHost::JsonLine().add("event", L"analytics-hit").add("hit", hit));
      start = end + 1;
    }
  }

 private:
  std::wstring file_;
  ModHost::HostOutput* output_ = nullptr;
};

ModHost::ParticipantRegistration settingsFile{
    {L"--settings", 1, L"FILE", [](const std::vector<std::wstring>& arguments) -> std::unique_ptr<ModHost::HostParticipant> {
       return std::make_unique<SettingsParticipant>(arguments[0]);
     }}};

ModHost::ParticipantRegistration settingsMemory{
    {L"--settings-memory", 0, L"", [](const std::vector<std::wstring>&) -> std::unique_ptr<ModHost::HostParticipant> {
       return std::make_unique<SettingsParticipant>(L"");
     }}};

ModHost::ParticipantRegistration settingsFault{
    {L"--settings-fault", 1, L"KIND",
     [](const std::vector<std::wstring>& arguments) -> std::unique_ptr<ModHost::HostParticipant> {
       auto fault = SettingsManagerStandIn::parseFault(arguments[0]);
       if (!fault) return nullptr;
       return std::make_unique<FaultParticipant>(*fault);
     }}};

ModHost::ParticipantRegistration analyticsHits{
    {L"--analytics-hits", 1, L"FILE",
     [](const std::vector<std::wstring>& arguments) -> std::unique_ptr<ModHost::HostParticipant> {
       return std::make_unique<AnalyticsHitsParticipant>(arguments[0]);
     }}};

}  // namespace
