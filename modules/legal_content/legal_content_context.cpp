/*
 * Collects the installation's details for the legal-content requests: registry texts, an IPv4
 * address and the cloud client id. The functions are independent of each other and report no
 * errors to the caller; a failed registry read gives an empty text and a failed address lookup
 * gives the loopback address.
 */
#include "legal_content_context.h"

#include <vector>

#include "base/registry_text.h"
#include "base/unique_handle.h"
#include "services/secret_mask.h"
#include "suite/cloud_client_id.h"

namespace Norvel {

namespace {
constexpr wchar_t kSource[] = L"LegalContentMsgHandler";
constexpr DWORD kMaxTextBytes = 1040;
}  // namespace

std::wstring readRequestText(const wchar_t* key, const wchar_t* name) {
  UniqueHKey opened;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, opened.put()) != ERROR_SUCCESS) return std::wstring();
  std::wstring text;
  // The limit is passed in characters: 1040 bytes / 2 = 520.
  if (Tessel::readRegistryText(opened.get(), name, kMaxTextBytes / sizeof(wchar_t), true, text) != ERROR_SUCCESS) {
    return std::wstring();
  }
  return text;
}

std::wstring localIPv4Address(Tessel::WinSock2API& sockets) {
  const wchar_t* function = L"Norvel::PlanActionsImpl::saveLegalTrackingThread";
  WSADATA data{};
  // A failed start does not end the function. The result is kept so that WSACleanup runs once for
  // a successful WSAStartup and not otherwise.
  const bool started = sockets.WSAStartup(MAKEWORD(2, 2), &data) == 0;
  std::wstring address;
  // Room for a NetBIOS name of 15 characters and its closing NUL.
  wchar_t name[16] = {};
  DWORD length = 16;
  if (!GetComputerNameW(name, &length)) {
    NV_LOG_MASKED(4, kSource, function, L"Error on get computer name, error code:%d", static_cast<int>(GetLastError()));
  } else {
    ADDRINFOW* results = nullptr;
    int error = sockets.GetAddrInfoW(name, nullptr, nullptr, &results);
    if (error != 0) {
      NV_LOG_MASKED(4, kSource, function, L"Error on GetAddrInfoW, error code:%d", error);
    } else {
      for (ADDRINFOW* entry = results; entry != nullptr; entry = entry->ai_next) {
        // The list may hold other families, such as IPv6; these are passed over, and the first
        // IPv4 entry that converts to text wins.
        if (entry->ai_family != AF_INET || entry->ai_addr == nullptr) continue;
        wchar_t text[46] = {};
        DWORD textLength = 46;
        // The lookup named no service, so the port is 0 and the text holds the address without a
        // port suffix.
        if (sockets.WSAAddressToStringW(entry->ai_addr, static_cast<DWORD>(entry->ai_addrlen), nullptr, text,
                                        &textLength) == 0 &&
            text[0] != L'\0') {
          address = text;
          break;
        }
      }
      // The entries belong to Winsock and must be freed before WSACleanup; `address` already holds
      // its own copy of the text.
      if (results != nullptr) sockets.FreeAddrInfoW(results);
    }
  }
  if (started) sockets.WSACleanup();
  return address.empty() ? L"127.0.0.1" : address;
}

std::wstring GetNVBID() { return cloudClientId(kSource); }

}  // namespace Norvel
