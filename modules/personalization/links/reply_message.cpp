#include "links/reply_message.h"

#include <utility>

namespace Norvel {

std::shared_ptr<Message> makeReplyMessageOrNull(std::shared_ptr<Message> request, const std::wstring& topic,
                                                const std::wstring& sender, const std::wstring& payload) {
  std::shared_ptr<Message> held = std::move(request);
  if (!held) return createMessage(topic, sender, payload);
  std::shared_ptr<Message> answer = held->makeReplyMessage(topic, sender, payload);
  held.reset();
  return answer;
}

}  // namespace Norvel
