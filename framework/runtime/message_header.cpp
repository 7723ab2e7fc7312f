/*
 * Builds and edits the packed header block in place: a zeroed template, single flag bits, and
 * copies that end in kind 2 whichever form the source has.
 */
#include "runtime/message_header.h"

#include <cstring>

namespace Norvel {

MessageHeader headerTemplate() {
  MessageHeader header;
  std::memset(&header, 0, sizeof(header));
  header.formatVersion = 1;
  header.kind = kHeaderKindWithSession;
  header.extensionType = kSessionExtensionType;
  header.extensionLength = kSessionExtensionLength;
  return header;
}

bool testHeaderFlag(const MessageHeader* header, unsigned bit) { return ((header->flags >> bit) & 1u) != 0; }

void setHeaderFlag(MessageHeader* header, unsigned bit) { header->flags |= (1u << bit); }

void clearHeaderFlag(MessageHeader* header, unsigned bit) { header->flags &= ~(1u << bit); }

void clearRequestId(MessageHeader* header) { header->requestId = 0; }

void copyHeader(MessageHeader* destination, const MessageHeader* source) {
  if (source != nullptr && source->kind == kHeaderKindWithSession) {
    std::memcpy(destination, source, kHeaderSize);  // every byte of the template is overwritten
    return;
  }
  *destination = headerTemplate();
  if (source == nullptr) return;
  std::memcpy(destination, source, kHeaderSizeWithoutExtension);
  // The source's total counted a 100-byte header: with 5 code units of text it is 100 + 2 x (5 +
  // 3) = 116, and becomes 124 here.
  destination->totalLength += kHeaderSize - kHeaderSizeWithoutExtension;
  // The 100 bytes copied above include the source's own kind, so it has to be set again.
  destination->kind = kHeaderKindWithSession;
}

uint8_t* headerExtension(MessageHeader* header, uint16_t kind) {
  if (kind != kHeaderKindWithSession || header->kind != kHeaderKindWithSession) return nullptr;
  return reinterpret_cast<uint8_t*>(header) + kHeaderSizeWithoutExtension;
}

}  // namespace Norvel
