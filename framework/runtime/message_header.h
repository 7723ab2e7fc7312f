// The 108-byte header block that travels with every bus message, to the host's bus and back.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Norvel {

#pragma pack(push, 1)
struct MessageHeader {
  uint8_t formatVersion;   // 1
  uint8_t reserved;        // 0
  uint32_t totalLength;    // 108 + 2 x (topic + sender + payload lengths + 3)
  uint32_t flags;          // see the bit numbers below
  uint16_t kind;           // 2: the session extension at offset 100 is present
  uint8_t originBlock[24];
  uint8_t targetBlock[24];
  uint8_t originTag[12];
  uint8_t targetTag[12];
  uint64_t messageId;
  uint64_t requestId;      // in an answer: the message id of the request
  uint16_t extensionType;  // 11
  uint16_t extensionLength;// 8
  uint32_t sessionId;      // 0 = any session
};
#pragma pack(pop)

static_assert(sizeof(MessageHeader) == 108, "the host's header block is 108 bytes");
static_assert(offsetof(MessageHeader, flags) == 6, "header layout");
static_assert(offsetof(MessageHeader, kind) == 10, "header layout");
static_assert(offsetof(MessageHeader, originBlock) == 12, "header layout");
static_assert(offsetof(MessageHeader, targetBlock) == 36, "header layout");
static_assert(offsetof(MessageHeader, originTag) == 60, "header layout");
static_assert(offsetof(MessageHeader, targetTag) == 72, "header layout");
static_assert(offsetof(MessageHeader, messageId) == 84, "header layout");
static_assert(offsetof(MessageHeader, requestId) == 92, "header layout");
static_assert(offsetof(MessageHeader, extensionType) == 100, "header layout");
static_assert(offsetof(MessageHeader, sessionId) == 104, "header layout");

constexpr uint32_t kHeaderSize = 108;
constexpr uint32_t kHeaderSizeWithoutExtension = 100;
constexpr uint16_t kHeaderKindWithSession = 2;
constexpr uint16_t kSessionExtensionType = 11;
constexpr uint16_t kSessionExtensionLength = 8;

// Flag bit numbers.
constexpr unsigned kAnswerBit = 0;
constexpr unsigned kRequestBit = 1;
constexpr unsigned kNoCopyBit = 3;
constexpr unsigned kCopyMadeBit = 4;

}  // namespace Norvel
