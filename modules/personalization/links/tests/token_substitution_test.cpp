#include "links/token_substitution.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/unique_handle.h"
#include "norvel_test/hklm_sandbox.h"

using NorvelTest::HklmSandbox;

namespace {

const std::wstring kSubstitute = L"SOFTWARE\\Quorva\\QWK\\AppInfo\\Substitute";
const std::wstring kQuery = kSubstitute + L"\\QueryParams";
const std::wstring kCache = L"SOFTWARE\\Quorva\\Volatile\\QWK\\Substitute";

std::string narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// One registry value of a case: below the substitution key, or its "QueryParams".
struct Value {
  bool query;
  const wchar_t* name;
  DWORD type;
  std::wstring text;
  DWORD bytes = 0;  // 0: the text with its terminator
};

void write(const Value& v) {
  const std::wstring& key = v.query ? kQuery : kSubstitute;
  ASSERT_TRUE(HklmSandbox::createKey(key));
  DWORD bytes = v.bytes ? v.bytes : static_cast<DWORD>((v.text.size() + 1) * sizeof(wchar_t));
  if (v.type == REG_DWORD) {
    DWORD number = 1;
    ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), v.name, REG_DWORD, &number, sizeof number), 0);
    return;
  }
  ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), v.name, v.type, v.text.c_str(), bytes), 0);
}

// Expands through the public call with a buffer of exactly the reported size.
DWORD expand(const wchar_t* source, bool query, std::wstring& result) {
  DWORD size = 0;
  DWORD status = QvExpandEnvironmentStringEx(source, query, nullptr, &size);
  if (status != 0) return status;
  std::vector<wchar_t> buffer(size + 1, L'#');
  DWORD given = size;
  status = QvExpandEnvironmentStringEx(source, query, buffer.data(), &given);
  EXPECT_EQ(given, size) << "the size query reports what the result needs";
  EXPECT_EQ(buffer[size], L'#') << "nothing written past the buffer";
  result = buffer.data();
  return status;
}

TEST(TokenSubstitution, TokensAndQueryParameters) {
  const std::wstring longValue(518, L'v');
  struct Case {
    const char* what;
    std::vector<Value> values;
    const wchar_t* source;
    bool query;
    DWORD status;
    const wchar_t* result;
  } cases[] = {
      {"tokens are case-sensitive", {{false, L"affid", REG_SZ, L"123"}}, L"a=%affid%&b=%AFFID%", false, 0,
       L"a=123&b=%AFFID%"},
      {"a value holding its own token is inserted once", {{false, L"t", REG_SZ, L"<%t%>"}}, L"%t%-%t%", false, 0,
       L"<%t%>-<%t%>"},
      {"later tokens see earlier values", {{false, L"a", REG_SZ, L"%b%"}, {false, L"b", REG_SZ, L"B"}}, L"%a%", false,
       0, L"B"},
      {"only REG_SZ values count",
       {{false, L"e", REG_EXPAND_SZ, L"E"}, {false, L"d", REG_DWORD, L""}, {false, L"m", REG_MULTI_SZ, L"M"}},
       L"%e%%d%%m%", false, 0, L"%e%%d%%m%"},
      {"an empty value removes the token", {{false, L"e", REG_SZ, L""}}, L"[%e%]", false, 0, L"[]"},
      // A value stored without its terminator, or with an odd byte count, is bad data: not read.
      {"an unterminated value is not read", {{false, L"raw", REG_SZ, L"abX", 4}}, L"%raw%", false, 0, L"%raw%"},
      {"nor one of an odd byte count", {{false, L"odd", REG_SZ, L"ab", 5}}, L"%odd%", false, 0, L"%odd%"},
      {"no substitution key", {}, L"%affid%", true, 0, L"%affid%"},
      {"parameters in enumeration order",
       {{true, L"a", REG_SZ, L"1"}, {true, L"b", REG_SZ, L"2"}}, L"x", true, 0, L"x?a=1&b=2"},
      {"a parameter the text carries stays",
       {{true, L"a", REG_SZ, L"1"}, {true, L"b", REG_SZ, L"2"}, {true, L"lang", REG_SZ, L"en"}}, L"x?lang=fr", true,
       0, L"x?lang=fr&a=1&b=2"},
      {"after an ampersand too", {{true, L"a", REG_SZ, L"1"}, {true, L"b", REG_SZ, L"2"}}, L"x?y=0&a=5", true, 0,
       L"x?y=0&a=5&b=2"},
      {"names are case-sensitive", {{true, L"a", REG_SZ, L"1"}}, L"x?A=5", true, 0, L"x?A=5&a=1"},
      {"without the flag no parameters", {{true, L"a", REG_SZ, L"1"}}, L"x", false, 0, L"x"},
      {"tokens, then parameters",
       {{false, L"affid", REG_SZ, L"123"}, {true, L"a", REG_SZ, L"1"}}, L"u=%affid%", true, 0, L"u=123?a=1"},
      {"parameters that are not REG_SZ or too long are skipped",
       {{true, L"d", REG_DWORD, L""}, {true, L"e", REG_EXPAND_SZ, L"E"}, {true, L"ab", REG_SZ, longValue},
        {true, L"b", REG_SZ, L"2"}},
       L"x", true, 0, L"x?b=2"},
      // Values (and names) percent-encoded as UTF-8: a culture written from outside cannot add
      // a parameter or end the query.
      {"a value holding a query of its own stays one value",
       {{true, L"lang", REG_SZ, L"de-de&redirect=https://elsewhere.example/#"}}, L"https://h/p", true, 0,
       L"https://h/p?lang=de-de%26redirect%3Dhttps%3A%2F%2Felsewhere.example%2F%23"},
      {"blanks and other letters", {{true, L"n", REG_SZ, L"a b\u00e9"}}, L"x", true, 0, L"x?n=a%20b%C3%A9"},
      {"a name too", {{true, L"a&b", REG_SZ, L"1"}}, L"x", true, 0, L"x?a%26b=1"},
      {"a parameter the text carries in its encoded name stays", {{true, L"a b", REG_SZ, L"1"}}, L"x?a%20b=2", true,
       0, L"x?a%20b=2"},
      {"an encoded value that grows too long is skipped",
       {{true, L"big", REG_SZ, std::wstring(200, L'&')}, {true, L"b", REG_SZ, L"2"}}, L"x", true, 0, L"x?b=2"},
      // The domain is the host of the product's links: only a host name is put there.
      {"a host name as the domain", {{false, L"domain", REG_SZ, L"www.quorva.co.uk"}}, L"https://%domain%/buy", false,
       0, L"https://www.quorva.co.uk/buy"},
      {"a domain that would send the link elsewhere",
       {{false, L"domain", REG_SZ, L"elsewhere.example/#"}}, L"https://%domain%/buy", true, 13, L""},
      {"or add to it", {{false, L"domain", REG_SZ, L"a.example?x=1"}}, L"https://%domain%/buy", false, 13, L""},
      {"or is empty", {{false, L"domain", REG_SZ, L""}}, L"https://%domain%/buy", false, 13, L""},
      {"a text without the domain's token is not concerned", {{false, L"domain", REG_SZ, L"a b"}}, L"%x%", false, 0,
       L"%x%"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HklmSandbox sandbox;
    ASSERT_TRUE(HklmSandbox::createKey(L"SOFTWARE\\Quorva"));
    for (const auto& v : c.values) write(v);
    std::wstring result;
    EXPECT_EQ(expand(c.source, c.query, result), c.status);
    EXPECT_EQ(result, c.result);
  }
}

// The size protocol: the needed size (terminator included) is always stored; a buffer one
// short gives 234 with nothing written past it.
TEST(TokenSubstitution, SizeProtocol) {
  HklmSandbox sandbox;
  ASSERT_TRUE(HklmSandbox::setText(kSubstitute, L"affid", L"123"));
  ASSERT_TRUE(HklmSandbox::setText(kQuery, L"a", L"1"));
  struct Case {
    const char* what;
    bool query;
    bool withBuffer;
    DWORD capacity;
    DWORD status;
    DWORD size;
    const wchar_t* text;  // what the buffer holds afterwards
  } cases[] = {
      {"size only", false, false, 0, 0, 6, nullptr},
      {"size only with parameters", true, false, 0, 0, 10, nullptr},
      {"size only, a smaller size given", true, false, 3, 0, 10, nullptr},
      {"exact buffer", false, true, 6, 0, 6, L"u=123"},
      {"one short", false, true, 5, 234, 6, L""},
      {"exact buffer with parameters", true, true, 10, 0, 10, L"u=123?a=1"},
      {"room for the tokens only", true, true, 6, 234, 10, L"u=123"},
      {"too small for the tokens", true, true, 5, 234, 6, L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<wchar_t> buffer(16, L'#');
    DWORD size = c.capacity;
    EXPECT_EQ(QvExpandEnvironmentStringEx(L"u=%affid%", c.query, c.withBuffer ? buffer.data() : nullptr, &size),
              c.status);
    EXPECT_EQ(size, c.size);
    if (c.text) {
      EXPECT_EQ(std::wstring(buffer.data(), wcsnlen(buffer.data(), c.capacity)), c.text);
      for (size_t i = c.capacity; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], L'#') << i;
    } else {
      EXPECT_EQ(buffer[0], L'#');
    }
  }
  DWORD size = 8;
  wchar_t out[8];
  EXPECT_EQ(QvExpandEnvironmentStringEx(nullptr, false, out, &size), 87u);
  EXPECT_EQ(QvExpandEnvironmentStringEx(L"x", false, out, nullptr), 87u);
  const QvSubstitution::TokenPairs none;
  EXPECT_EQ(QvSubstitution::replaceTokens(L"x", nullptr, out, &size), 87u);
  EXPECT_EQ(QvSubstitution::replaceTokens(nullptr, &none, out, &size), 87u);
  EXPECT_EQ(QvSubstitution::appendQueryParams(nullptr, L"x", out, &size), 87u);
  EXPECT_EQ(QvSubstitution::expandWithKey(L"Software", L"x", false, out, &size), 87u) << "a path without a backslash";
}

TEST(TokenSubstitution, MissingSuiteKeyFailsEverySubstitution) {
  HklmSandbox sandbox;
  DWORD size = 0;
  EXPECT_EQ(QvExpandEnvironmentStringEx(L"x", false, nullptr, &size), 2u);
  Norvel::UniqueHKey cache;
  EXPECT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kCache.c_str(), 0, KEY_READ, cache.put()), 0) << "no cache made";
}

std::wstring textOf(const std::wstring& key, const wchar_t* name) {
  wchar_t value[64] = L"";
  DWORD size = sizeof value;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), name, RRF_RT_ANY, nullptr, value, &size) != 0) return L"(none)";
  return value;
}

std::vector<std::wstring> valueNames(const std::wstring& key) {
  std::vector<std::wstring> names;
  Norvel::UniqueHKey handle;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, handle.put()) != 0) return names;
  wchar_t name[64];
  for (DWORD i = 0;; ++i) {
    DWORD length = 64;
    if (RegEnumValueW(handle.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) != 0) break;
    names.emplace_back(name, length);
  }
  return names;
}

// After a restart the cache key is missing: the first expansion makes it, volatile, with four
// substitution values and four query values; later expansions leave it as it is.
TEST(TokenSubstitution, FirstExpansionMakesTheVolatileCache) {
  HklmSandbox sandbox;
  for (const wchar_t* name : {L"domain", L"lcid", L"lang", L"affid", L"other"}) {
    ASSERT_TRUE(HklmSandbox::setText(kSubstitute, name, std::wstring(L"s-") + name));
  }
  DWORD number = 1033;
  ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, kSubstitute.c_str(), L"lcid", REG_DWORD, &number, sizeof number), 0);
  for (const wchar_t* name : {L"affid", L"lang", L"langid", L"lcid", L"culture"}) {
    ASSERT_TRUE(HklmSandbox::setText(kQuery, name, std::wstring(L"q-") + name));
  }
  std::wstring result;
  ASSERT_EQ(expand(L"%other%", true, result), 0u);

  for (const std::wstring& key : {kCache, kCache + L"\\QueryParams"}) {
    SCOPED_TRACE(narrow(key));
    Norvel::UniqueHKey cache;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_ALL_ACCESS, cache.put()), 0);
    Norvel::UniqueHKey stable;
    EXPECT_EQ(RegCreateKeyExW(cache.get(), L"Stable", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                              stable.put(), nullptr),
              static_cast<LONG>(ERROR_CHILD_MUST_BE_VOLATILE))
        << "the cache key is volatile";
  }
  auto sorted = [](std::vector<std::wstring> names) {
    std::sort(names.begin(), names.end());
    return names;
  };
  EXPECT_EQ(sorted(valueNames(kCache)), (std::vector<std::wstring>{L"affid", L"domain", L"lang", L"lcid"}));
  EXPECT_EQ(textOf(kCache, L"domain"), L"s-domain");
  DWORD type = 0, copied = 0, size = sizeof copied;
  EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, kCache.c_str(), L"lcid", RRF_RT_ANY, &type, &copied, &size), 0);
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD)) << "copied with its type";
  EXPECT_EQ(copied, 1033u);
  EXPECT_EQ(sorted(valueNames(kCache + L"\\QueryParams")),
            (std::vector<std::wstring>{L"affid", L"lang", L"langid", L"lcid"}));
  EXPECT_EQ(textOf(kCache + L"\\QueryParams", L"langid"), L"q-langid");

  // Once made, the cache is not refreshed.
  ASSERT_TRUE(HklmSandbox::setText(kSubstitute, L"domain", L"changed"));
  ASSERT_EQ(expand(L"%domain%", false, result), 0u);
  EXPECT_EQ(result, L"changed");
  EXPECT_EQ(textOf(kCache, L"domain"), L"s-domain");
}

TEST(TokenSubstitution, RegistryPathTexts) {
  struct Case {
    const wchar_t* path;
    bool valid;
    HKEY hive;
    const wchar_t* subkey;
  } cases[] = {
      {L"HKCU\\Software\\X", true, HKEY_CURRENT_USER, L"Software\\X"},
      {L"hkey_current_user\\Software\\X", true, HKEY_CURRENT_USER, L"Software\\X"},
      {L"HKCR\\CLSID", true, HKEY_CLASSES_ROOT, L"CLSID"},
      {L"HKEY_CLASSES_ROOT\\CLSID", true, HKEY_CLASSES_ROOT, L"CLSID"},
      {L"HKCC\\System", true, HKEY_CURRENT_CONFIG, L"System"},
      {L"HKEY_CURRENT_CONFIG\\System", true, HKEY_CURRENT_CONFIG, L"System"},
      {L"HKLM\\SOFTWARE", true, HKEY_LOCAL_MACHINE, L"SOFTWARE"},
      {L"HKEY_LOCAL_MACHINE\\SOFTWARE", true, HKEY_LOCAL_MACHINE, L"SOFTWARE"},
      {L"HKU\\.DEFAULT", true, HKEY_USERS, L".DEFAULT"},
      {L"HKEY_USERS\\.DEFAULT", true, HKEY_USERS, L".DEFAULT"},
      {L"Software\\X", true, HKEY_LOCAL_MACHINE, L"Software\\X"},
      {L"HKCUX\\Software", true, HKEY_LOCAL_MACHINE, L"HKCUX\\Software"},
      {L"", false, nullptr, L""},
      {L"Software", false, nullptr, L""},
      {L"HKCU\\", false, nullptr, L""},
      {L"Software\\", false, nullptr, L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(narrow(c.path));
    std::wstring subkey = L"untouched";
    HKEY hive = nullptr;
    EXPECT_EQ(QvSubstitution::splitRegistryPath(c.path, subkey, hive), c.valid);
    if (c.valid) {
      EXPECT_EQ(hive, c.hive);
      EXPECT_EQ(subkey, c.subkey);
    }
  }
  std::wstring subkey;
  HKEY hive = nullptr;
  EXPECT_FALSE(QvSubstitution::splitRegistryPath(nullptr, subkey, hive));
  EXPECT_TRUE(QvSubstitution::splitRegistryPath((L"HKLM\\" + std::wstring(259, L'k')).c_str(), subkey, hive));
  EXPECT_FALSE(QvSubstitution::splitRegistryPath((L"HKLM\\" + std::wstring(260, L'k')).c_str(), subkey, hive));
  EXPECT_FALSE(QvSubstitution::splitRegistryPath(std::wstring(260, L'k').append(L"\\x").c_str(), subkey, hive));
}

// A key path naming a hive is read from that hive, with its "QueryParams".
TEST(TokenSubstitution, KeyOfAnotherHive) {
  const std::wstring key = L"Software\\NorvelTests\\tokens_" + std::to_wstring(GetCurrentProcessId());
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), L"who", REG_SZ, L"user", 10), 0);
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, (key + L"\\QueryParams").c_str(), L"p", REG_SZ, L"1", 4), 0);
  HklmSandbox sandbox;  // an HKLM key of that path holds nothing
  wchar_t buffer[64];
  DWORD size = 64;
  EXPECT_EQ(QvSubstitution::expandWithKey((L"HKCU\\" + key).c_str(), L"%who%", true, buffer, &size), 0u);
  EXPECT_STREQ(buffer, L"user?p=1");
  size = 64;
  EXPECT_EQ(QvSubstitution::expandWithKey(key.c_str(), L"%who%", true, buffer, &size), 0u);
  EXPECT_STREQ(buffer, L"%who%");
  RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
  RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
}

}  // namespace
