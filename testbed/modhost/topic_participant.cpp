#include "host_participant.h"

namespace ModHost {

uint32_t TopicParticipant::start(const ParticipantContext& context) {
  bus_ = context.bus;
  handle_ = context.handle;
  output_ = &context.output;
  subscription_ = bus_->subscribe(handle_, this, &TopicParticipant::deliver, topic_.c_str());
  return subscription_ != 0 ? 0 : 0x80000002;
}

void TopicParticipant::stop() {
  if (subscription_ != 0) {
    bus_->unsubscribe(handle_, subscription_);  // returns once no delivery runs
    subscription_ = 0;
  }
}

uint32_t TopicParticipant::deliver(void* context, const Norvel::MessageHeader* header, const wchar_t* topic,
                                   const wchar_t* sender, const wchar_t* payload) {
  return static_cast<TopicParticipant*>(context)->onMessage(header, topic, sender, payload);
}

}  // namespace ModHost
