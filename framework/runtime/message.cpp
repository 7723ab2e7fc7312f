#include "runtime/message.h"

#include <cstring>

#include "runtime/own_module_file_name.h"

namespace Norvel {

Message::Message(std::wstring topic, std::wstring sender, std::wstring payload)
    : topic_(std::move(topic)), sender_(std::move(sender)), payload_(std::move(payload)),
      header_(&block_), block_(headerTemplate()) {
  header_->totalLength =
      static_cast<uint32_t>(kHeaderSize + 6 + 2 * (topic_.size() + sender_.size() + payload_.size()));
}

Message::~Message() = default;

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

std::shared_ptr<Message> createHostMessage(const MessageHeader* header, const wchar_t* topic, const wchar_t* sender,
                                           const wchar_t* payload) {
  try {
    auto text = [](const wchar_t* value) { return value ? std::wstring(value) : std::wstring(); };
    std::wstring senderText = sender && sender[0] != L'\0' ? std::wstring(sender) : ownModuleFileName();
    // The strings are moved into the message: each is copied once, from the host's buffer.
    auto message = std::make_shared<Message>(text(topic), std::move(senderText), text(payload));
    copyHeader(message->header(), header);
    return message;
  } catch (...) {
    return nullptr;
  }
}

}  // namespace Norvel
