// The two clients' sides of the cancel tests, each in a file of its own (the WinINet and WinHTTP
// headers cannot meet in one file): the calls as the modules make them, the connection caches'
// pair counts, and a ledger of the WinHTTP handles the client opens, uses and closes.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

#include "base/com_owners.h"
#include "services/http_cancel.h"
#include "services/http_ref_count.h"

namespace HttpCancelTest {

// WinINet: QvHttpTSendRequest (GET) or QvHttpSendDataEx (POST of `body`).
uint32_t sendOverWinInet(bool post, const std::wstring& url, const std::string& body,
                         const std::shared_ptr<Norvel::HttpCancel>& cancel, Norvel::ComPtr<IQvHttpResponse>& response);
// Pairs of WinInetcache for 127.0.0.1 and `port`.
int winInetPairs(int port);

// WinHTTP: binds the table (once) and puts the ledger between the client and it.
bool bindWinHttpWithLedger();
// WinHTTP: a client of the Get variant, or QvHttpSendDataEx (POST of `body`).
uint32_t sendOverWinHttp(bool post, const std::wstring& url, const std::string& body,
                         const std::shared_ptr<Norvel::HttpCancel>& cancel, Norvel::ComPtr<IQvHttpResponse>& response);
int winHttpPairs(int port);

// What the ledger saw since the table was bound: handles open now, closes of a handle that was
// not open (a second close), calls on a handle that was not open (a use after its close).
struct WinHttpLedger {
  int open = 0;
  int badCloses = 0;
  int deadUses = 0;
};
WinHttpLedger winHttpLedger();

}  // namespace HttpCancelTest
