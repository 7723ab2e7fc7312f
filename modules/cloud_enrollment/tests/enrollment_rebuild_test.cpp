// The objects the module rebuilds before a send (the purge of empty values, the flat object of
// the context and the product values): the same text as the member-by-member rebuild through
// the JSON formatter gave, repeated names included, in time proportional to the members.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "norvel_test/log_capture.h"
#include "plane_json.h"
#include "runtime/json_formatter.h"
#include "set_enrollment_data.h"

namespace {

using CloudEnlist::ContextMap;

// The purge as it was done before it had an index: the empty strings dropped, every other member
// set into a new formatter one by one.
std::wstring purgedOneByOne(const std::wstring& text) {
  Norvel::JSONFormatter::Document document;
  if (!Norvel::parseJsonText(text, document) || !document.IsObject()) return text;
  Norvel::JSONFormatter purged;
  bool dropped = false;
  for (auto& member : document.GetObject()) {
    if (member.value.IsString() && member.value.GetStringLength() == 0) {
      dropped = true;
      continue;
    }
    purged.setMember(member.name, member.value);
  }
  return dropped ? purged.toString() : text;
}

// The flat object as it was built before: every pair set into a formatter one by one.
std::wstring builtOneByOne(const ContextMap& first, const ContextMap& second) {
  Norvel::JSONFormatter json;
  for (const ContextMap* map : {&first, &second}) {
    for (const auto& pair : *map) json.setString(pair.first, pair.second);
  }
  return json.toString();
}

// `count` members named from a pool of `names` (so that names repeat), every `emptyEvery`-th
// value empty, the others of every kind.
std::wstring repeatingObject(size_t count, size_t names, size_t emptyEvery) {
  std::wstring text = L"{";
  uint32_t state = 777;
  for (size_t i = 0; i < count; ++i) {
    state = state * 1103515245u + 12345u;
    if (i > 0) text += L",";
    text += L"\"k" + std::to_wstring((state >> 8) % names) + L"\":";
    if (i % emptyEvery == 0) {
      text += L"\"\"";
    } else if (i % 3 == 0) {
      text += L"[" + std::to_wstring(i) + L",{\"x\":\"\"}]";
    } else {
      text += L"\"v" + std::to_wstring(i) + L"\"";
    }
  }
  return text + L"}";
}

TEST(EnrollmentRebuild, PurgeCollapsesRepeatedNamesAsBefore) {
  struct Case {
    const char* what;
    std::wstring input;
    std::wstring expected;  // empty: only the comparison with the old rebuild
  } cases[] = {
      {"a later value of a name", LR"({"a":"1","e":"","b":"2","a":"3"})", LR"({"b":"2","a":"3"})"},
      {"the last member fills the place", LR"({"a":"1","b":"2","c":"3","a":"4","e":""})", LR"({"c":"3","b":"2","a":"4"})"},
      {"a repeated name whose later value is empty", LR"({"a":"1","b":"2","a":""})", LR"({"a":"1","b":"2"})"},
      {"names with a NUL are names of their own", LR"({"a":"1","a\u0000b":"2","a":"3","e":""})",
       L"{\"a\\u0000b\":\"2\",\"a\":\"3\"}"},
      {"nothing empty keeps the repeats as written", LR"({"a":"1","a":"2"})", LR"({"a":"1","a":"2"})"},
      {"many repeats of a few names", repeatingObject(4000, 37, 11), L""},
      {"many repeats of two names", repeatingObject(600, 2, 7), L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::wstring text = c.input;
    CloudEnlist::SetEnrollmentData::purgeEmptyValuesFromJson(text);
    EXPECT_EQ(text, purgedOneByOne(c.input));
    if (!c.expected.empty()) {
      EXPECT_EQ(text, c.expected);
    }
  }
}

TEST(EnrollmentRebuild, FlatObjectOfTwoMapsAsBefore) {
  ContextMap context = CloudEnlist::makeContextMap();
  ContextMap values = CloudEnlist::makeContextMap();
  for (int i = 0; i < 300; ++i) context[L"c" + std::to_wstring(i)] = L"x" + std::to_wstring(i);
  // Every third product value shares its name with a context key, which it replaces.
  for (int i = 0; i < 200; ++i) values[L"c" + std::to_wstring(i * 3 + i % 2)] = L"p" + std::to_wstring(i);
  values[std::wstring(L"n\0x", 3)] = L"named up to its NUL";
  values[L"n"] = L"the plain name";
  values[L"z"] = std::wstring(L"a\0b", 3);
  std::wstring output;
  EXPECT_EQ(CloudEnlist::BuildPlaneJson(output, context, values), builtOneByOne(context, values));
}

// A member is allowed 50 microseconds, beside a second of start-up: generous, and still far
// below what a rebuild that scans the members set so far takes.
long long boundMs(size_t members) { return static_cast<long long>(1000 + members / 20); }

template <typename Work>
long long msOf(Work work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// The purge of one empty value in 64k members, and in the largest payload the parse's bound
// lets in, rebuilds every other member.
TEST(EnrollmentRebuild, PurgeIsLinearInTheMembers) {
  struct Case {
    const char* what;
    size_t members;  // 0: as many as the bound allows
  } cases[] = {{"64k members", 65536}, {"the largest payload the bound allows", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t room = Norvel::kMaxJsonTextBytes / sizeof(wchar_t) - 1;
    std::wstring text = L"{\"empty\":\"\"";
    size_t members = 1;
    for (size_t i = 0; c.members == 0 || i + 1 < c.members; ++i) {
      const std::wstring member = L",\"m" + std::to_wstring(i) + L"\":\"v\"";
      if (text.size() + member.size() > room) break;
      text += member;
      ++members;
    }
    text += L"}";
    const std::wstring input = text;
    NorvelTest::LogCapture log;
    const long long ms = msOf([&] { CloudEnlist::SetEnrollmentData::purgeEmptyValuesFromJson(text); });
    std::printf("%s: %zu members, %zu characters, purged in %lld ms\n", c.what, members, input.size(), ms);
    EXPECT_LE(ms, boundMs(members));
    EXPECT_EQ(text, L"{" + input.substr(std::wstring(L"{\"empty\":\"\",").size()));
  }
}

TEST(EnrollmentRebuild, FlatObjectIsLinearInTheProductValues) {
  ContextMap context = CloudEnlist::makeContextMap();
  ContextMap values = CloudEnlist::makeContextMap();
  for (int i = 0; i < 24; ++i) context[L"k" + std::to_wstring(i)] = L"x";
  for (int i = 0; i < 65536; ++i) values[L"k" + std::to_wstring(i)] = std::to_wstring(i);
  std::wstring output;
  NorvelTest::LogCapture log;
  const long long ms = msOf([&] { CloudEnlist::BuildPlaneJson(output, context, values); });
  std::printf("65536 product values: built in %lld ms\n", ms);
  EXPECT_LE(ms, boundMs(values.size() + context.size()));
  Norvel::JSONFormatter::Document document;
  ASSERT_TRUE(Norvel::parseJsonText(output, document));
  EXPECT_EQ(document.MemberCount(), 65536u);
}

}  // namespace
