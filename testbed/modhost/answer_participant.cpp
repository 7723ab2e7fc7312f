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

class AnswerParticipant : public TopicParticipant {
 public:
  AnswerParticipant(std::wstring topic, std::wstring payload)
      : TopicParticipant(topic), topic_(std::move(topic)), payload_(std::move(payload)) {}

  std::wstring name() const override { return L"answer:" + topic_; }

 private:
  uint32_t onMessage(const Norvel::MessageHeader* header, const wchar_t* topic, const wchar_t*,
                     const wchar_t*) override {
    if (!header || !(header->flags & (1u << Norvel::kRequestBit))) {
      return 0;
    }
    std::wstring sender = name();
    Norvel::MessageHeader answer = Signalmesh::headerFor(topic, sender, payload_);
    answer.flags = 1u << Norvel::kAnswerBit;
    std::memcpy(answer.targetBlock, header->originBlock, sizeof(answer.targetBlock));
    std::memcpy(answer.targetTag, header->originTag, sizeof(answer.targetTag));
    answer.requestId = header->messageId;
    answer.sessionId = header->sessionId;
    return bus_->publish(handle_, &answer, topic, sender.c_str(), payload_.c_str());
  }

  std::wstring topic_;
  std::wstring payload_;
};

ParticipantRegistration registration{
    {L"--answer", 2, L"TOPIC PAYLOAD   answer every request on TOPIC with PAYLOAD",
     [](const std::vector<std::wstring>& arguments) -> std::unique_ptr<HostParticipant> {
       return std::make_unique<AnswerParticipant>(arguments[0], arguments[1]);
     }}};

}  // namespace
}  // namespace ModHost
