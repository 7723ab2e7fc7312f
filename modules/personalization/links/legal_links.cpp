/*
 * Fetches a legal page's address with one request and one JSON reply on the message bus. Bus
 * client, request, reply status, message, parsing and lookup follow in that order, each step
 * relying on the one before, and the first failure logs and ends the call.
 */
#include "links/legal_links.h"

#include <windows.h>

#include <memory>

#include "links/json_parser.h"
#include "links/links_log.h"
#include "runtime/message.h"
#include "runtime/message_bus_client.h"
#include "runtime/reply.h"

namespace {

constexpr wchar_t kSource[] = L"GetLinkFromEulaService";
constexpr wchar_t kFunction[] = L"getLegalLinksFromEulaService";
constexpr wchar_t kTopic[] = L"Core.Action.GetLegalContentInfo.Request";
constexpr uint64_t kTimeoutMs = 5000;

}  // namespace

bool getLegalLinksFromEulaService(const std::wstring& linkName, std::wstring& url) {
  const std::wstring payload =
      _wcsicmp(linkName.c_str(), L"substlink:privacypolicy") == 0 ? L"{\"legal_type\":2}" : L"{}";
  // Held in a local, so the client lives until the reply has been read and is released on every
  // return path.
  std::unique_ptr<Norvel::MessageBusClient> bus = Norvel::MessageBusClient::getInstance();
  if (!bus) {
    LINKS_LOG(4, kSource, kFunction, L"Error getting message bus");
    return false;
  }
  std::shared_ptr<Norvel::Message> request = Norvel::createMessage(kTopic, L"", payload);
  std::shared_ptr<Norvel::Reply> reply;
  // A null request never reaches the bus; the substituted nonzero status sends it down the same
  // failure path as a refused request.
  const uint32_t status = request ? bus->request(request, reply, kTimeoutMs) : 0x80000002u;
  if (status != 0 || !reply) {
    LINKS_LOG(4, kSource, kFunction, L"error on request message Core.Action.GetLegalContentInfo.Request, error code:%d ",
              static_cast<int>(status));
    return false;
  }
  const uint32_t waited = reply->status();
  std::shared_ptr<Norvel::Message> answer = waited == Norvel::kReplyReceived ? reply->getMessage() : nullptr;
  if (!answer) {
    // A reply marked received but carrying no message is logged as kReplyInvalid, since its own
    // status would read as success.
    LINKS_LOG(4, kSource, kFunction, L"error on wait message Core.Action.GetLegalContentInfo.Request, error code:%d ",
              static_cast<int>(waited != Norvel::kReplyReceived ? waited : Norvel::kReplyInvalid));
    return false;
  }
  Norvel::JSONParser parser;
  if (!parser.parse(answer->payload())) {
    LINKS_LOG(4, kSource, kFunction,
              L"Error parsing reply from ' Core.Action.GetLegalContentInfo.Request', the response is %s",
              answer->payload().c_str());
    return false;
  }
  std::wstring found;
  // An empty "url" counts as missing, so success always hands back some text.
  if (!parser.getString(L"url", found) || found.empty()) {
    LINKS_LOG(4, kSource, kFunction,
              L"url link not found in reply from ' Core.Action.GetLegalContentInfo.Request', the response is %s",
              answer->payload().c_str());
    return false;
  }
  url = found;
  return true;
}
