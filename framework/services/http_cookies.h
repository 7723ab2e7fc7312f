// Server cookies of the WinHTTP client: the process's cookie configuration, the registry
// store that SYSTEM processes on Windows 8 and later use when the WinINet store refuses a
// cookie, and the parser and writer of Set-Cookie texts.
//
// Registry store (HKLM, values protected): hive "Software\Quorva\QWK\CookieHive\<process>"
// (the updater: "Software\Quorva\QWK\Update\CookieHive"); per domain a subkey
// "system@<domain>" with the DWORD "count" (index of the last entry) and entry subkeys
// "0", "1", ... holding "domain", "path", "expires", "name", "value", "url", "cookie_str".
// Updates of one hive are serialised across threads and processes by a named mutex.
#pragma once

#include <windows.h>

#include <functional>
#include <list>
#include <memory>
#include <string>

struct cookieConf {
  bool windows8OrLater = false;
  bool runningAsSystem = false;
  std::wstring hiveKey;          // empty when the process file name cannot be read
  std::wstring processFileName;  // lower case, without folder

  void Init();

  // Test seams: the account check (is the process the SYSTEM account?) and the process path.
  static void setAccountCheck(std::function<bool()> check);
  static void setProcessPathForTesting(std::wstring path);
  static bool isSystemAccount();  // the real check: token user's name equals "SYSTEM"
};

struct cookieEntry {
  std::wstring domain, path, expires, name, value, url, cookie_str;
  bool hasTemplate = false;
  // True when the expires text (Wdy, DD-Mon-YYYY HH:MM:SS GMT) lies before `nowUtc`.
  bool isExpired(const FILETIME& nowUtc) const;
};

class cookieCollection {
 public:
  explicit cookieCollection(std::wstring hiveKey) : m_hive(std::move(hiveKey)) {}

  void read();
  void AddCookie(const wchar_t* url, const wchar_t* setCookieText);
  void RemoveExpiredCookies();
  // One cookie in Set-Cookie form and its URL; false when the collection is empty or the
  // template is broken.
  bool getCookieStr(std::wstring& cookie, std::wstring& url);

  const std::list<cookieEntry>& entries() const { return m_entries; }
  bool empty() const { return m_entries.empty(); }

  static constexpr size_t kMaxText = 1023;

 private:
  void addEntry(cookieEntry entry);
  std::list<cookieEntry> m_entries;
  std::wstring m_hive;
};

// A cookie that the WinINet store refused, kept in the registry store.
void updateCookieInfoRegistry(const wchar_t* url, const wchar_t* setCookieText, const wchar_t* hiveKey);
// Moves stored cookies (not expired) into the WinINet store, then clears the registry store.
void ReadFromRegistryAndSetCookies(const wchar_t* hiveKey);
void clearCookieRegistry(const wchar_t* hiveKey);
void writeToRegistry(const cookieEntry& entry, const wchar_t* hiveKey);

namespace Norvel {
namespace Http {
// The name of a cookie text (before its first "="), for logs that must not show values.
std::wstring cookieNameOf(const std::wstring& text);
}  // namespace Http
}  // namespace Norvel
