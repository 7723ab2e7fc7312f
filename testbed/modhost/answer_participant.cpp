// A built-in bus participant: `--answer TOPIC PAYLOAD` answers every request on TOPIC with
// PAYLOAD, standing in for a service of the host that modules ask.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "header_template.h"
#include "host_participant.h"

namespace ModHost {
namespace {

class AnswerParticipant : public HostParticipant {
 public:
  AnswerParticipant(std::wstring topic, std::wstring payload) : topic_(std::move(topic)), payload_(std::move(payload)) {}

  std::wstring name() const override { return L"answer:" + topic_; }

  uint32_t start(const ParticipantContext& context) override {
    bus_ = context.bus;
    handle_ = context.handle;
    subscription_ = bus_->subscribe(handle_, this, &AnswerParticipant::onMessage, topic_.c_str());
    return subscription_ != 0 ? 0 : 0x80000002;
  }

  void stop() override {
    if (subscription_ != 0) {
      bus_->unsubscribe(handle_, subscription_);  // returns once no delivery runs
      subscription_ = 0;
    }
  }

 private:
  static uint32_t onMessage(void* context, const Norvel::MessageHeader* header, const wchar_t* topic,
                            const wchar_t*, const wchar_t*) {
    auto* self = static_cast<AnswerParticipant*>(context);
    if (!header || !(header->flags & (1u << Norvel::kRequestBit))) {
      return 0;
    }
    std::wstring sender = self->name();
    Norvel::MessageHeader answer = Signalmesh::headerFor(topic, sender, self->payload_);
    answer.flags = 1u << Norvel::kAnswerBit;
    std::memcpy(answer.targetBlock, header->originBlock, sizeof(answer.targetBlock));
    std::memcpy(answer.targetTag, header->originTag, sizeof(answer.targetTag));
    answer.requestId = header->messageId;
    answer.sessionId = header->sessionId;
    return self->bus_->publish(self->handle_, &answer, topic, sender.c_str(), self->payload_.c_str());
  }

  std::wstring topic_;
  std::wstring payload_;
  const Norvel::BusFunctionTable* bus_ = nullptr;
  void* handle_ = nullptr;
  uint32_t subscription_ = 0;
};

ParticipantRegistration registration{
    {L"--answer", 2, L"TOPIC PAYLOAD   answer every request on TOPIC with PAYLOAD",
     [](const std::vector<std::wstring>& arguments) -> std::unique_ptr<HostParticipant> {
       return std::make_unique<AnswerParticipant>(arguments[0], arguments[1]);
     }}};

}  // namespace
}  // namespace ModHost
