// Answers to bus requests: a new message with its own topic, sender and payload that takes
// over from the request the header fields by which the host routes it back to the requester.
// The caller publishes it through its bus client, which also publishes a plain copy.
#pragma once

#include <memory>
#include <string>

#include "runtime/message.h"

namespace Norvel {

// Message::makeReplyMessage on the request when there is one, else a plain new message. The request
// handle is released before the function returns.
std::shared_ptr<Message> makeReplyMessageOrNull(std::shared_ptr<Message> request, const std::wstring& topic,
                                                const std::wstring& sender, const std::wstring& payload);

}  // namespace Norvel
