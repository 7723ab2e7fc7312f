// The current end-user agreement and privacy-policy pages, asked of the legal-content module
// over the bus: the links "substlink:EULA" and "substlink:privacypolicy" have no fixed URL.
#pragma once

#include <string>

// Sends "Core.Action.GetLegalContentInfo.Request" ({"legal_type":2} for
// "substlink:privacypolicy" in any case, "{}" for every other link) on a bus client of its own
// and waits for the answer at most 5000 ms plus the reply's grace: true with the answer's
// non-empty "url", else false (after a level-4 record) with `url` untouched.
bool getLegalLinksFromEulaService(const std::wstring& linkName, std::wstring& url);
