#include "runtime/message.h"

#include <cstring>

#include "runtime/own_module_file_name.h"

namespace Norvel {

Message::Message(std::wstring topic, std::wstring sender, std::wstring payload)
    : topic_(std::move(topic)), sender_(std::move(sender)), payload_(std::move(payload)),
      header_(new MessageHeader(headerTemplate())) {
  header_->totalLength =
      static_cast<uint32_t>(kHeaderSize + 6 + 2 * (topic_.size() + sender_.size() + payload_.size()));
}

Message::~Message() { delete header_; }

std::shared_ptr<Message> Message::makeReplyMessage(const std::wstring& topic, const std::wstring& sender,
                                                   const std::wstring& payload) const {
  std::shared_ptr<Message> answer = createMessage(topic, sender, payload);
  if (!answer) return nullptr;
  const MessageHeader* asked = header();
  if (asked == nullptr || !testHeaderFlag(asked, kRequestBit)) return answer;
  MessageHeader* header = answer->header();
  setHeaderFlag(header, kAnswerBit);
  std::memcpy(header->targetTag, asked->originTag, sizeof(header->targetTag));
  std::memcpy(header->targetBlock, asked->originBlock, sizeof(header->targetBlock));
  header->requestId = asked->messageId;
  return answer;
}

std::shared_ptr<Message> createMessage(const std::wstring& topic, const std::wstring& sender,
                                       const std::wstring& payload) {
  try {
    const std::wstring& ownName = ownModuleFileName();
    return std::make_shared<Message>(topic, sender.empty() ? ownName : sender, payload);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace Norvel
