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

// The header every message starts from: version 1, total length 0, flags 0, kind 2, zero
// blocks, the session extension (type 11, length 8) with session 0.
MessageHeader headerTemplate();

bool testHeaderFlag(const MessageHeader* header, unsigned bit);
void setHeaderFlag(MessageHeader* header, unsigned bit);
void clearHeaderFlag(MessageHeader* header, unsigned bit);
void clearRequestId(MessageHeader* header);

// Resets the destination to the template, then copies the source (null: nothing). A source
// without the session extension gives its first 100 bytes, 8 more in the total length, kind 2
// and the template's extension.
void copyHeader(MessageHeader* destination, const MessageHeader* source);

// The 8 extension bytes at offset 100 when kind is 2 and the header is of kind 2, else null.
uint8_t* headerExtension(MessageHeader* header, uint16_t kind);

}  // namespace Norvel
