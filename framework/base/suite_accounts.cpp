#include "base/suite_accounts.h"

#include <windows.h>
#include <sddl.h>

#include <cstring>

#include "base/unique_handle.h"

namespace Norvel {

namespace {

struct OwnAccounts {
  std::vector<uint8_t> user;
  std::vector<uint8_t> owner;
};

std::vector<uint8_t> sidBytes(PSID sid) {
  if (sid == nullptr || !IsValidSid(sid)) return {};
  const auto* bytes = static_cast<const uint8_t*>(sid);
  return std::vector<uint8_t>(bytes, bytes + GetLengthSid(sid));
}

std::vector<uint8_t> tokenSid(HANDLE token, TOKEN_INFORMATION_CLASS part) {
  DWORD size = 0;
  GetTokenInformation(token, part, nullptr, 0, &size);
  if (size == 0) return {};
  std::vector<uint8_t> buffer(size);
  if (!GetTokenInformation(token, part, buffer.data(), size, &size)) return {};
  if (part == TokenUser) return sidBytes(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
  return sidBytes(reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner);
}

const OwnAccounts& ownAccounts() {
  static const OwnAccounts accounts = [] {
    OwnAccounts made;
    UniqueHandle token;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) {
      made.user = tokenSid(token.get(), TokenUser);
      made.owner = tokenSid(token.get(), TokenOwner);
    }
    return made;
  }();
  return accounts;
}

bool isWellKnown(const std::vector<uint8_t>& sid, WELL_KNOWN_SID_TYPE type) {
  BYTE known[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof(known);
  if (!CreateWellKnownSid(type, nullptr, known, &size)) return false;
  return sid.size() == size && memcmp(sid.data(), known, size) == 0;
}

}  // namespace

bool isSuiteAccount(const std::vector<uint8_t>& sid) {
  if (sid.empty()) return false;
  if (isWellKnown(sid, WinLocalSystemSid) || isWellKnown(sid, WinBuiltinAdministratorsSid)) return true;
  const OwnAccounts& own = ownAccounts();
  return (!own.user.empty() && sid == own.user) || (!own.owner.empty() && sid == own.owner);
}

std::wstring processUserSid() {
  const std::vector<uint8_t>& user = ownAccounts().user;
  if (user.empty()) return std::wstring();
  UniqueLocalMem<wchar_t> text;
  if (!ConvertSidToStringSidW(const_cast<uint8_t*>(user.data()), text.put())) return std::wstring();
  return text.get();
}

}  // namespace Norvel
