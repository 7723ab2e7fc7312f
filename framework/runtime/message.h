// The unit that crosses the host's bus: topic, sender, payload and the header block.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "runtime/message_header.h"

namespace Norvel {

class MessageRecycler;

class Message {
 public:
  Message(std::wstring topic, std::wstring sender, std::wstring payload);
  virtual ~Message();
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;

  const std::wstring& topic() const { return topic_; }
  const std::wstring& sender() const { return sender_; }
  const std::wstring& payload() const { return payload_; }
  MessageHeader* header() const { return header_; }

  // The answer to this message: a new message (createMessage: an empty sender becomes the
  // deliverable's file name); when this message asks for an answer (flag bit 1), it is one:
  // bit 0 set, this message's bytes 12-35 at offset 36, 60-71 at 72 and its message id (84-91)
  // as request id (92); otherwise a plain message. Empty when no message could be made.
  std::shared_ptr<Message> makeReplyMessage(const std::wstring& topic, const std::wstring& sender,
                                            const std::wstring& payload) const;

 private:
  friend class MessageRecycler;
  // The host's strings and header in place of this message's own, in the buffers it has.
  void refill(const MessageHeader* header, const wchar_t* topic, size_t topicLength, const wchar_t* sender,
              size_t senderLength, const wchar_t* payload, size_t payloadLength);

  std::wstring topic_;
  std::wstring sender_;
  std::wstring payload_;
  MessageHeader* header_;  // the block below: one allocation with the message
  MessageHeader block_;
};

// A new shared message; an empty sender becomes the deliverable's own file name. Empty pointer
// when no message could be made.
std::shared_ptr<Message> createMessage(const std::wstring& topic, const std::wstring& sender,
                                       const std::wstring& payload);

// A message from what the host delivered: its three strings, each copied once (a null string
// reads as empty; an empty sender becomes the deliverable's own file name), and its header
// copied with copyHeader (null: the template). Empty pointer when no message could be made.
std::shared_ptr<Message> createHostMessage(const MessageHeader* header, const wchar_t* topic, const wchar_t* sender,
                                           const wchar_t* payload);

// The length of a zero-terminated text in UTF-16 code units; 0 for a null pointer.
size_t hostTextLength(const wchar_t* text);

}  // namespace Norvel
