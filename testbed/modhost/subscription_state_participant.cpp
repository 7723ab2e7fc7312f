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

class SubscriptionStateParticipant : public TopicParticipant {
 public:
  SubscriptionStateParticipant(uint64_t skip, std::wstring payload)
      : TopicParticipant(kRefreshTopic), skip_(skip), payload_(std::move(payload)) {}

  std::wstring name() const override { return L"subscription-state"; }

 private:
  uint32_t onMessage(const Norvel::MessageHeader*, const wchar_t*, const wchar_t*, const wchar_t*) override {
    const uint64_t number = ++seen_;
    const bool answer = number > skip_;
    output_->write(JsonLine().add("event", L"subscription-state").add("refresh", number).add("answered", answer));
    if (!answer) return 0;
    const std::wstring sender = name();
    Norvel::MessageHeader header = Signalmesh::headerFor(kStateTopic, sender, payload_);
    return bus_->publish(handle_, &header, kStateTopic, sender.c_str(), payload_.c_str());
  }

  const uint64_t skip_;
  const std::wstring payload_;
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
