// A built-in bus participant: `--subscription-state SKIP PAYLOAD` stands in for the suite's
// subscription service. Every "Core.Subscription.RefreshSubscriptionState" after the first
// SKIP ones is answered by publishing "Core.Subscription.SubscriptionState" with PAYLOAD; each
// refresh seen prints a "subscription-state" line (its number, and whether it was answered).
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "header_template.h"
#include "command_line.h"
#include "host_participant.h"

namespace ModHost {
namespace {

constexpr wchar_t kRefreshTopic[] = L"Core.Subscription.RefreshSubscriptionState";
constexpr wchar_t kStateTopic[] = L"Core.Subscription.SubscriptionState";

class SubscriptionStateParticipant : public HostParticipant {
 public:
  SubscriptionStateParticipant(uint64_t skip, std::wstring payload) : skip_(skip), payload_(std::move(payload)) {}

  std::wstring name() const override { return L"subscription-state"; }

  uint32_t start(const ParticipantContext& context) override {
    bus_ = context.bus;
    handle_ = context.handle;
    output_ = &context.output;
    subscription_ = bus_->subscribe(handle_, this, &SubscriptionStateParticipant::onRefresh, kRefreshTopic);
    return subscription_ != 0 ? 0 : 0x80000002;
  }

  void stop() override {
    if (subscription_ != 0) {
      bus_->unsubscribe(handle_, subscription_);  // returns once no delivery runs
      subscription_ = 0;
    }
  }

 private:
  // Runs on this handle's delivery thread, one message at a time.
  static uint32_t onRefresh(void* context, const Norvel::MessageHeader*, const wchar_t*, const wchar_t*,
                            const wchar_t*) {
    auto* self = static_cast<SubscriptionStateParticipant*>(context);
    const uint64_t number = ++self->seen_;
    const bool answer = number > self->skip_;
    self->output_->write(JsonLine().add("event", L"subscription-state").add("refresh", number).add("answered", answer));
    if (!answer) return 0;
    const std::wstring sender = self->name();
    Norvel::MessageHeader header = Signalmesh::headerFor(kStateTopic, sender, self->payload_);
    return self->bus_->publish(self->handle_, &header, kStateTopic, sender.c_str(), self->payload_.c_str());
  }

  const uint64_t skip_;
  const std::wstring payload_;
  const Norvel::BusFunctionTable* bus_ = nullptr;
  void* handle_ = nullptr;
  HostOutput* output_ = nullptr;
  uint32_t subscription_ = 0;
  std::atomic<uint64_t> seen_{0};
};

ParticipantRegistration registration{
    {L"--subscription-state", 2,
     L"SKIP PAYLOAD   publish Core.Subscription.SubscriptionState with PAYLOAD on every refresh after the first SKIP",
     [](const std::vector<std::wstring>& arguments) -> std::unique_ptr<HostParticipant> {
       uint64_t skip = 0;
       if (!parseNumber(arguments[0], &skip)) return nullptr;
       return std::make_unique<SubscriptionStateParticipant>(skip, arguments[1]);
     }}};

}  // namespace
}  // namespace ModHost
