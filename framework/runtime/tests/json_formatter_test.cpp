// The JSON formatter: parsing rules and bounds, typed getters, member order, arrays, output.
#include <windows.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "runtime/json_formatter.h"

using Norvel::JSONFormatter;

namespace {

JSONFormatter parsed(const std::wstring& text) {
  JSONFormatter json;
  EXPECT_TRUE(json.parse(text)) << std::string(text.begin(), text.end());
  return json;
}

std::wstring nested(size_t depth, const std::wstring& open = L"[", const std::wstring& close = L"]",
                    const std::wstring& innermost = L"") {
  // An object whose member holds depth - 1 nested arrays (or objects): depth levels in all.
  std::wstring text = L"{\"a\":";
  for (size_t i = 1; i < depth; ++i) text += open;
  text += innermost;
  for (size_t i = 1; i < depth; ++i) text += close;
  return text + L"}";
}

}  // namespace

TEST(JSONFormatterTest, NewFormatterIsAnEmptyObject) { EXPECT_EQ(L"{}", JSONFormatter().toString()); }

TEST(JSONFormatterTest, ParseRules) {
  const struct {
    const wchar_t* text;
    bool result;
    const wchar_t* document;  // what the formatter holds afterwards
  } cases[] = {
      {L" {\"k\":1} ", true, L"{\"k\":1}"},
      {L"[1,2]", false, L"[1,2]"},  // parsed, but the root is no object
      {L"{\"k\":}", false, L"{\"old\":true}"},
      {L"{\"k\":1} x", false, L"{\"old\":true}"},
      {L"{\"k\":1}{}", false, L"{\"old\":true}"},
      {L"{/*c*/\"k\":1}", false, L"{\"old\":true}"},
      {L"{'k':1}", false, L"{\"old\":true}"},
      {L"", false, L"{\"old\":true}"},
      {L"{\"k\":\"\\uD800\"}", false, L"{\"old\":true}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::wstring(c.text).size() << " chars");
    JSONFormatter json = parsed(L"{\"old\":true}");
    EXPECT_EQ(c.result, json.parse(c.text));
    EXPECT_EQ(c.document, json.toString());
  }
  // The text ends at its first U+0000.
  JSONFormatter json;
  EXPECT_TRUE(json.parse(std::wstring(L"{\"k\":2}\0garbage", 15)));
  EXPECT_EQ(L"{\"k\":2}", json.toString());
}

TEST(JSONFormatterTest, DepthAndSizeBounds) {
  JSONFormatter json = parsed(L"{\"old\":1}");
  EXPECT_TRUE(json.parse(nested(Norvel::kMaxJsonDepth)));
  EXPECT_TRUE(json.parse(nested(Norvel::kMaxJsonDepth, L"{\"b\":", L"}", L"1")));
  json = parsed(L"{\"old\":1}");
  EXPECT_FALSE(json.parse(nested(Norvel::kMaxJsonDepth + 1)));
  EXPECT_FALSE(json.parse(nested(Norvel::kMaxJsonDepth + 1, L"{\"b\":", L"}", L"1")));
  // Far deeper than any stack could recurse: refused before parsing, well-formed or not.
  EXPECT_FALSE(json.parse(nested(200000)));
  EXPECT_FALSE(json.parse(L"{\"a\":" + std::wstring(200000, L'[')));
  EXPECT_EQ(L"{\"old\":1}", json.toString());
  // Brackets inside strings, escaped quotes included, are no nesting.
  std::wstring inString = L"{\"a\":\"\\\"" + std::wstring(1000, L'[') + L"\"}";
  EXPECT_TRUE(json.parse(inString));

  // Size: the bound counts the UTF-16 text.
  const size_t maxChars = Norvel::kMaxJsonTextBytes / sizeof(wchar_t);
  std::wstring fits = L"{\"s\":\"" + std::wstring(maxChars - 8, L'x') + L"\"}";
  ASSERT_EQ(maxChars, fits.size());
  EXPECT_TRUE(json.parse(fits));
  std::wstring tooLong = L"{\"s\":\"" + std::wstring(maxChars - 7, L'x') + L"\"}";
  json = parsed(L"{\"old\":1}");
  EXPECT_FALSE(json.parse(tooLong));
  EXPECT_EQ(L"{\"old\":1}", json.toString());
}

TEST(JSONFormatterTest, NumberKinds) {
  JSONFormatter json = parsed(L"{\"big\":3000000000,\"five\":5,\"fivePoint\":5.0,\"exp\":1e3,\"neg\":-1,"
                              L"\"min64\":-9223372036854775808,\"max64\":18446744073709551615}");
  int32_t i = 0xdead;
  uint32_t u = 0;
  int64_t i64 = 0;
  uint64_t u64 = 0;
  double d = 0;
  EXPECT_FALSE(json.getInt(L"big", i));
  EXPECT_EQ(0xdead, i);
  EXPECT_TRUE(json.getUint(L"big", u));
  EXPECT_EQ(3000000000u, u);
  EXPECT_TRUE(json.getInt64(L"big", i64));
  EXPECT_FALSE(json.getDouble(L"big", d));
  EXPECT_FALSE(json.getDouble(L"five", d));
  EXPECT_FALSE(json.getInt(L"fivePoint", i));
  EXPECT_TRUE(json.getDouble(L"fivePoint", d));
  EXPECT_EQ(5.0, d);
  EXPECT_TRUE(json.getDouble(L"exp", d));
  EXPECT_EQ(1000.0, d);
  EXPECT_FALSE(json.getUint(L"neg", u));
  EXPECT_FALSE(json.getUint64(L"neg", u64));
  EXPECT_TRUE(json.getInt64(L"min64", i64));
  EXPECT_EQ(std::numeric_limits<int64_t>::min(), i64);
  EXPECT_FALSE(json.getInt(L"min64", i));
  EXPECT_TRUE(json.getUint64(L"max64", u64));
  EXPECT_EQ(std::numeric_limits<uint64_t>::max(), u64);
  EXPECT_FALSE(json.getInt64(L"max64", i64));

  JSONFormatter set;
  set.setUint(L"u", 7);
  set.setInt64(L"i64", 5);
  set.setDouble(L"d", 5);
  set.setInt(L"n", -2);
  EXPECT_TRUE(set.getInt(L"u", i));
  EXPECT_EQ(7, i);
  EXPECT_TRUE(set.getUint64(L"i64", u64));
  EXPECT_FALSE(set.getDouble(L"i64", d));
  EXPECT_FALSE(set.getInt(L"d", i));
  EXPECT_TRUE(set.getDouble(L"d", d));
  EXPECT_FALSE(set.getUint(L"n", u));
  EXPECT_EQ(L"{\"u\":7,\"i64\":5,\"d\":5.0,\"n\":-2}", set.toString());
}

TEST(JSONFormatterTest, WrongKindsAndMissingMembersLeaveOutputs) {
  JSONFormatter json = parsed(L"{\"s\":\"text\",\"b\":true,\"n\":1,\"o\":{},\"a\":[]}");
  std::wstring s = L"poison";
  bool b = false;
  int32_t i = 0xdead;
  JSONFormatter object = parsed(L"{\"kept\":1}");
  EXPECT_FALSE(json.getString(L"n", s));
  EXPECT_FALSE(json.getString(L"missing", s));
  EXPECT_EQ(L"poison", s);
  EXPECT_FALSE(json.getBool(L"n", b));
  EXPECT_FALSE(json.getInt(L"b", i));
  EXPECT_FALSE(json.getInt(L"s", i));
  EXPECT_EQ(0xdead, i);
  EXPECT_FALSE(json.getObject(L"a", object));
  EXPECT_FALSE(json.getObject(L"missing", object));
  EXPECT_EQ(L"{\"kept\":1}", object.toString());
  EXPECT_TRUE(json.getBool(L"b", b));
  EXPECT_TRUE(b);

  // A non-object root (array parsed) answers no getter and is replaced by the first setter.
  EXPECT_FALSE(json.parse(L"[1]"));
  EXPECT_FALSE(json.getInt(L"0", i));
  std::list<std::wstring> strings;
  EXPECT_TRUE(json.getStringArray(L"x", strings));
  json.setInt(L"k", 1);
  EXPECT_EQ(L"{\"k\":1}", json.toString());
}

TEST(JSONFormatterTest, SetterMovesTheLastMemberIntoTheGap) {
  JSONFormatter json = parsed(L"{\"a\":1,\"b\":2,\"c\":3}");
  json.setInt(L"a", 9);
  EXPECT_EQ(L"{\"c\":3,\"b\":2,\"a\":9}", json.toString());
  json.setString(L"x", L"1");
  json.setString(L"x", L"2");
  EXPECT_EQ(L"{\"c\":3,\"b\":2,\"a\":9,\"x\":\"2\"}", json.toString());
  json.setBool(L"x", false);  // the last member itself
  EXPECT_EQ(L"{\"c\":3,\"b\":2,\"a\":9,\"x\":false}", json.toString());
  // Names end at their first U+0000.
  json.setInt(std::wstring(L"c\0tail", 6), 4);
  EXPECT_EQ(L"{\"x\":false,\"b\":2,\"a\":9,\"c\":4}", json.toString());
}

TEST(JSONFormatterTest, StringsKeepTheirLengthAndAreEscaped) {
  JSONFormatter json;
  const std::wstring withNul(L"a\0b", 3);
  json.setString(L"s", withNul);
  json.setString(L"e", L"\"\\\x01\x00e9/");
  std::wstring out;
  EXPECT_TRUE(json.getString(L"s", out));
  EXPECT_EQ(withNul, out);
  EXPECT_EQ(L"{\"s\":\"a\\u0000b\",\"e\":\"\\\"\\\\\\u0001\x00e9/\"}", json.toString());
  JSONFormatter back = parsed(json.toString());
  EXPECT_TRUE(back.getString(L"s", out));
  EXPECT_EQ(withNul, out);
}

TEST(JSONFormatterTest, Doubles) {
  JSONFormatter json;
  json.setDouble(L"a", 0.1);
  json.setDouble(L"b", -1e300);
  json.setDouble(L"c", std::nan(""));
  json.setDouble(L"d", std::numeric_limits<double>::infinity());
  EXPECT_EQ(L"{\"a\":0.1,\"b\":-1e300,\"c\":null,\"d\":null}", json.toString());
}

TEST(JSONFormatterTest, StringArrays) {
  JSONFormatter json;
  json.appendString(L"n", L"a");
  json.appendString(L"n", L"b");
  EXPECT_EQ(L"{\"n\":[\"a\",\"b\"]}", json.toString());
  json.setStringArray(L"m", {L"x", std::wstring(L"y\0z", 3)});
  std::list<std::wstring> out = {L"pre"};
  EXPECT_TRUE(json.getStringArray(L"m", out));
  EXPECT_EQ((std::list<std::wstring>{L"pre", L"x", L"y"}), out);

  out = {L"pre"};
  EXPECT_TRUE(json.getStringArray(L"missing", out));
  EXPECT_EQ((std::list<std::wstring>{L"pre"}), out);
  json = parsed(L"{\"mixed\":[\"s\",1,\"t\"],\"notArray\":\"s\"}");
  EXPECT_FALSE(json.getStringArray(L"mixed", out));
  EXPECT_EQ((std::list<std::wstring>{L"pre", L"s"}), out);
  EXPECT_FALSE(json.getStringArray(L"notArray", out));
  // Appending to a member that is no array leaves it.
  json.appendString(L"notArray", L"x");
  EXPECT_EQ(L"{\"mixed\":[\"s\",1,\"t\"],\"notArray\":\"s\"}", json.toString());
}

TEST(JSONFormatterTest, ObjectsAreDeepCopies) {
  JSONFormatter inner = parsed(L"{\"k\":1}");
  JSONFormatter json;
  json.setObject(L"o", inner);
  json.appendObject(L"list", inner);
  inner.setInt(L"k", 2);
  json.appendObject(L"list", inner);
  json.setObjectArray(L"set", {inner, inner});
  EXPECT_EQ(L"{\"o\":{\"k\":1},\"list\":[{\"k\":1},{\"k\":2}],\"set\":[{\"k\":2},{\"k\":2}]}", json.toString());

  JSONFormatter got = parsed(L"{\"old\":1}");
  EXPECT_TRUE(json.getObject(L"o", got));
  EXPECT_EQ(L"{\"k\":1}", got.toString());
  got.setInt(L"k", 5);
  JSONFormatter again;
  EXPECT_TRUE(json.getObject(L"o", again));
  EXPECT_EQ(L"{\"k\":1}", again.toString());

  std::list<JSONFormatter> objects;
  EXPECT_TRUE(json.getObjectArray(L"list", objects));
  ASSERT_EQ(2u, objects.size());
  EXPECT_EQ(L"{\"k\":2}", objects.back().toString());
  EXPECT_TRUE(json.getObjectArray(L"missing", objects));
  EXPECT_EQ(2u, objects.size());
  JSONFormatter mixed = parsed(L"{\"a\":[{},1,{}]}");
  EXPECT_FALSE(mixed.getObjectArray(L"a", objects));
  EXPECT_EQ(3u, objects.size());

  JSONFormatter copy(json);
  JSONFormatter assigned;
  assigned = json;
  json.setInt(L"o", 0);
  EXPECT_NE(copy.toString(), json.toString());
  EXPECT_EQ(copy.toString(), assigned.toString());
}

// Hostile texts through both parse entries (the formatter's parse and the bounded parse of a
// document): each row is refused, or has the outcome the formatter documents, and none ends
// the process (a RapidJSON assertion used to abort it for a lone low surrogate escape).
TEST(JSONFormatterTest, HostileTexts) {
  // Invalid UTF-8 as the product decodes a UTF-8 body: each bad sequence becomes U+FFFD.
  const char badUtf8[] = "{\"s\":\"a\xC3\x28\xFF\xED\xA0\x80z\"}";
  std::wstring decoded(64, L'\0');
  decoded.resize(MultiByteToWideChar(CP_UTF8, 0, badUtf8, sizeof(badUtf8) - 1, &decoded[0], 64));
  ASSERT_NE(std::wstring::npos, decoded.find(L'\xFFFD'));
  std::wstring deepObjects;
  for (int i = 0; i < 50000; ++i) deepObjects += L"{\"a\":";
  const std::wstring old = L"{\"old\":true}";
  const struct {
    const char* label;
    std::wstring text;
    bool accepted;
    std::wstring document;  // what the formatter holds afterwards
  } rows[] = {
      {"lone low surrogate", L"{\"culture\":\"\\uDFAA\",\"lcid\":\"1031\",\"domain\":\"de\",\"lang\":\"de\",\"sku\":\"1\"}",
       false, old},
      {"lone low surrogate, lower case, in a name", L"{\"\\udc00\":1}", false, old},
      {"lone low surrogate deep in an array", L"{\"a\":[\"x\",{\"b\":[\"\\uDC01\"]}]}", false, old},
      {"inverted pair", L"{\"s\":\"\\uDC00\\uD800\"}", false, old},
      {"high surrogate at the end", L"{\"s\":\"\\uD800\"}", false, old},
      {"high surrogate, then a character", L"{\"s\":\"\\uD83Dx\"}", false, old},
      {"high surrogate, then another escape", L"{\"s\":\"\\uD800\\u0041\"}", false, old},
      {"two high surrogates", L"{\"s\":\"\\uD800\\uDBFF\"}", false, old},
      {"high surrogate, then a broken escape", L"{\"s\":\"\\uD800\\uDC\"}", false, old},
      {"pair", L"{\"s\":\"\\uD83D\\uDE00\"}", true, L"{\"s\":\"\xD83D\xDE00\"}"},
      {"raw unpaired surrogates are taken as they are", L"{\"s\":\"\xDC00\xD800\"}", true,
       L"{\"s\":\"\xDC00\xD800\"}"},
      {"invalid UTF-8, decoded", decoded, true, decoded},
      {"NUL escape in a string", L"{\"s\":\"a\\u0000b\"}", true, L"{\"s\":\"a\\u0000b\"}"},
      {"NUL escape in a name", L"{\"\\u0000\":1}", true, L"{\"\\u0000\":1}"},
      {"raw NUL inside a string ends the text", std::wstring(L"{\"s\":\"a\0b\"}", 11), false, old},
      {"raw control character in a string", L"{\"s\":\"a\x01z\"}", false, old},
      {"unknown escape", L"{\"s\":\"\\x41\"}", false, old},
      {"deep arrays", L"{\"a\":" + std::wstring(100000, L'[') + std::wstring(100000, L']') + L"}", false, old},
      {"deep objects, unclosed", deepObjects, false, old},
      {"number beyond the doubles", L"{\"n\":1e400}", false, old},
      {"negative number beyond the doubles", L"{\"n\":-1e400}", false, old},
      {"400-digit integer", L"{\"n\":1" + std::wstring(400, L'0') + L"}", false, old},
      {"integer beyond 64 bits reads as a double", L"{\"n\":10000000000000000000000}", true, L"{\"n\":1e22}"},
      {"underflow reads as zero", L"{\"n\":1e-400}", true, L"{\"n\":0.0}"},
      {"long fraction", L"{\"n\":0." + std::wstring(5000, L'0') + L"1}", true, L"{\"n\":0.0}"},
      {"duplicate names are kept", L"{\"k\":1,\"k\":2}", true, L"{\"k\":1,\"k\":2}"},
      {"trailing garbage", L"{\"k\":1}x", false, old},
      {"trailing comma", L"{\"k\":1},", false, old},
      {"trailing bracket", L"{\"k\":1}]", false, old},
      {"second value", L"{\"k\":1} {}", false, old},
      {"white space only", L" \t\r\n", false, old},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    JSONFormatter json = parsed(old);
    EXPECT_EQ(row.accepted, json.parse(row.text));
    EXPECT_EQ(row.document, json.toString());

    JSONFormatter::Document document;
    document.SetArray();
    EXPECT_EQ(row.accepted, Norvel::parseJsonText(row.text, document));
    EXPECT_EQ(row.accepted, document.IsObject());  // a refused text leaves the document as it was
  }
  // Of duplicate names, a look-up finds the first.
  int32_t first = 0;
  EXPECT_TRUE(parsed(L"{\"k\":1,\"k\":2}").getInt(L"k", first));
  EXPECT_EQ(1, first);
}

// The error code of a refused text names why, for the callers that record it.
TEST(JSONFormatterTest, RefusedTextGivesItsParseErrorCode) {
  struct Row {
    const char* label;
    std::wstring text;
    rapidjson::ParseErrorCode code;
  };
  const Row rows[] = {
      {"object", L"{\"k\":1}", rapidjson::kParseErrorNone},
      {"array root", L"[1]", rapidjson::kParseErrorNone},
      {"empty", L"", rapidjson::kParseErrorDocumentEmpty},
      {"not JSON", L"<html>", rapidjson::kParseErrorValueInvalid},
      {"unclosed", L"{\"k\":1", rapidjson::kParseErrorObjectMissCommaOrCurlyBracket},
      {"second value", L"{} {}", rapidjson::kParseErrorDocumentRootNotSingular},
      {"too deep", std::wstring(100, L'[') + std::wstring(100, L']'), rapidjson::kParseErrorTermination},
      {"too long", L"\"" + std::wstring(Norvel::kMaxJsonTextBytes / sizeof(wchar_t), L'a') + L"\"",
       rapidjson::kParseErrorTermination},
      {"unpaired surrogate escape", L"{\"s\":\"\\uDC00\"}", rapidjson::kParseErrorStringUnicodeSurrogateInvalid},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    JSONFormatter::Document document;
    unsigned code = 0xdeadbeef;
    EXPECT_EQ(row.code == rapidjson::kParseErrorNone, Norvel::parseJsonText(row.text, document, code));
    EXPECT_EQ(static_cast<unsigned>(row.code), code);
  }
}

// The build's RapidJSON configuration reaches every target that uses the library: a failed
// library assertion (here reading a string as a number) throws, where it would end the process.
TEST(JSONFormatterTest, LibraryAssertionsThrow) {
  JSONFormatter::Document document;
  document.Parse(L"{\"s\":\"text\"}");
  ASSERT_TRUE(document.IsObject());
  EXPECT_THROW(document[L"s"].GetInt(), Norvel::JsonAssertionFailure);
  EXPECT_THROW(document[L"missing"], Norvel::JsonAssertionFailure);

  // Inside the formatter such an assertion is the operation's failure: a member name that is
  // no string is refused, and the formatter stays usable.
  JSONFormatter json = parsed(L"{\"k\":1}");
  JSONFormatter::Value name(5);
  JSONFormatter::Value value(true);
  json.setMember(name, value);
  EXPECT_EQ(L"{\"k\":1}", json.toString());
  json.setBool(L"b", true);
  EXPECT_EQ(L"{\"k\":1,\"b\":true}", json.toString());
}
