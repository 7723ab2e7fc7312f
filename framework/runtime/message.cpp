#include "runtime/message.h"

#include <emmintrin.h>

#include <cstdint>
#include <cstring>
#include <cwchar>

#include "runtime/own_module_file_name.h"

namespace Norvel {

size_t hostTextLength(const wchar_t* text) {
  if (text == nullptr) return 0;
  const wchar_t* at = text;
  if (reinterpret_cast<uintptr_t>(at) % sizeof(wchar_t) != 0) return std::wcslen(text);
  // Eight code units at a time from 16-byte boundaries: an aligned block never crosses a page,
  // so reading the rest of the block that holds the terminator is safe.
  while (reinterpret_cast<uintptr_t>(at) % 16 != 0) {
    if (*at == L'\0') return static_cast<size_t>(at - text);
    ++at;
  }
  const __m128i zero = _mm_setzero_si128();
  for (;;) {
    const __m128i block = _mm_load_si128(reinterpret_cast<const __m128i*>(at));
    const int zeros = _mm_movemask_epi8(_mm_cmpeq_epi16(block, zero));
    if (zeros != 0) return static_cast<size_t>(at - text) + static_cast<size_t>(__builtin_ctz(zeros)) / 2;
    at += 16 / sizeof(wchar_t);
  }
}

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

void Message::refill(const MessageHeader* header, const wchar_t* topic, size_t topicLength, const wchar_t* sender,
                     size_t senderLength, const wchar_t* payload, size_t payloadLength) {
  topic_.assign(topic != nullptr ? topic : L"", topicLength);
  if (senderLength != 0) {
    sender_.assign(sender, senderLength);
  } else {
    sender_ = ownModuleFileName();
  }
  payload_.assign(payload != nullptr ? payload : L"", payloadLength);
  copyHeader(header_, header);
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
    auto text = [](const wchar_t* value) { return value ? std::wstring(value, hostTextLength(value)) : std::wstring(); };
    std::wstring senderText = sender && sender[0] != L'\0' ? text(sender) : ownModuleFileName();
    // The strings are moved into the message: each is copied once, from the host's buffer.
    auto message = std::make_shared<Message>(text(topic), std::move(senderText), text(payload));
    copyHeader(message->header(), header);
    return message;
  } catch (...) {
    return nullptr;
  }
}

}  // namespace Norvel
