// The header block a message starts from on our host's side (bus, host, test modules):
// version 1, kind 2 with the session extension, and the total length of the message.
#pragma once

#include <string>

#include "runtime/message_header.h"

namespace Signalmesh {

inline Norvel::MessageHeader headerFor(const std::wstring& topic, const std::wstring& sender,
                                       const std::wstring& payload) {
  Norvel::MessageHeader header{};
  header.formatVersion = 1;
  header.kind = Norvel::kHeaderKindWithSession;
  header.extensionType = Norvel::kSessionExtensionType;
  header.extensionLength = Norvel::kSessionExtensionLength;
  header.totalLength = static_cast<uint32_t>(114 + 2 * (topic.size() + sender.size() + payload.size()));
  return header;
}

}  // namespace Signalmesh
