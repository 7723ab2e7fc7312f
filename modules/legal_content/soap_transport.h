// The two HTTP clients the legal-content POST chooses between, each in a file of its own (the
// WinHTTP and WinINet headers cannot meet in one translation unit).
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>

#include "base/com_owners.h"
#include "services/http_cancel.h"
#include "services/http_ref_count.h"

namespace LegalContentSvc {
namespace internal {

// Gives the WinHTTP client the WinINet cookie functions and binds WinHTTP from the system
// folder; once bound in the process it stays chosen, also when a later binding would fail.
bool chooseWinHttp();
// `cancel` (the module's stop), when given, ends the POST and the reads of its answer where
// they wait on the service: the code is then Norvel::Http::kErrorOperationCancelled (the
// same number for both clients), and a POST begun after the cancel fails so at once.
//
// POST over WinHTTP: the client's code; `status` the HTTP status it read.
uint32_t postOverWinHttp(const wchar_t* url, const void* body, DWORD length, const wchar_t* headers,
                         Norvel::ComPtr<IQvHttpResponse>& response, uint32_t& status,
                         std::shared_ptr<Norvel::HttpCancel> cancel = nullptr);
// POST over WinINet: the client's code; `status` taken from the response object (0 without one).
uint32_t postOverWinInet(const wchar_t* url, const void* body, DWORD length, const wchar_t* headers,
                         Norvel::ComPtr<IQvHttpResponse>& response, uint32_t& status,
                         std::shared_ptr<Norvel::HttpCancel> cancel = nullptr);

}  // namespace internal
}  // namespace LegalContentSvc
