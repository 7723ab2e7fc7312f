/*
 * Drives the JSON parser from outside: text goes in through parse, or UTF-16 bytes through
 * parseFile, and the outcome is judged by the typed getters and by the compact text of toString.
 * Table cases that load their own document build a new parser each time, so no root carries over
 * from the case before. The getter table runs through one helper, which also checks that a refused
 * call leaves its output alone. The file tests share a fixture that owns a temporary folder. The
 * last tests compare the rebuilding of array elements with a slower member-by-member reference
 * kept here, then put a time limit on it.
 */
#include "links/json_parser.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cwchar>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "links/json_value_ops.h"
#include "norvel_test/temp_folder.h"
#include "runtime/json_formatter.h"

using Norvel::JSONParser;

namespace {

// Cuts each UTF-16 unit down to one char, so text beyond ASCII is garbled. That does no harm here
// because the result labels traces and is not compared.
std::string narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// KindAndMemberRules prints the enumerator's number in its trace, from 0 for Bool to 7 for
// ValueText, so an entry added in the middle shifts the numbers that failures show.
enum class Getter { Bool, String, Int32, Int64, UInt32, UInt64, Double, ValueText };

// Asks one getter; the answer as text, or nothing when it said false. A getter that says false
// must leave its output as it was.
std::optional<std::wstring> ask(const JSONParser& json, Getter getter, const wchar_t* name) {
  bool ok = false;
  std::wstring text;
  switch (getter) {
    case Getter::Bool: {
      // Starts as true because a getter that resets its output before it looks for the member
      // would leave false, which the check after a refusal then notices.
      bool out = true;
      ok = json.getBool(name, out);
      if (!ok) {
        EXPECT_TRUE(out);
      }
      text = out ? L"true" : L"false";
      break;
    }
    case Getter::String:
    case Getter::ValueText: {
      std::wstring out = L"untouched";
      // Both getters write a wide string, so they share the sentinel and the check; they differ in
      // what they accept. For a null member getString refuses, while getValueText answers with
      // empty text.
      ok = getter == Getter::String ? json.getString(name, out) : json.getValueText(name, out);
      if (!ok) {
        EXPECT_EQ(out, L"untouched");
      }
      text = out;
      break;
    }
    case Getter::Int32: {
      // The sentinel stays below 0x80000000 so that it fits a signed 32-bit integer; the unsigned
      // cases further down can use 0xdeadbeef.
      int32_t out = 0x7eadbeef;
      ok = json.getInt32(name, out);
      if (!ok) {
        EXPECT_EQ(out, 0x7eadbeef);
      }
      text = std::to_wstring(out);
      break;
    }
    case Getter::Int64: {
      int64_t out = 0x7eadbeef;
      ok = json.getInt64(name, out);
      if (!ok) {
        EXPECT_EQ(out, 0x7eadbeef);
      }
      text = std::to_wstring(out);
      break;
    }
    case Getter::UInt32: {
      uint32_t out = 0xdeadbeef;
      ok = json.getUInt32(name, out);
      if (!ok) {
        EXPECT_EQ(out, 0xdeadbeefu);
      }
      text = std::to_wstring(out);
      break;
    }
    case Getter::UInt64: {
      uint64_t out = 0xdeadbeef;
      ok = json.getUInt64(name, out);
      if (!ok) {
        EXPECT_EQ(out, 0xdeadbeefu);
      }
      text = std::to_wstring(out);
      break;
    }
    case Getter::Double: {
      // 0.25 has an exact binary form, so the plain equality check after a refusal needs no
      // tolerance.
      double out = 0.25;
      ok = json.getDouble(name, out);
      if (!ok) {
        EXPECT_EQ(out, 0.25);
      }
      // std::to_wstring prints a double with six decimals, which is why the tables expect 5.000000
      // for 5.0 and 100.000000 for 1e2.
      text = std::to_wstring(out);
      break;
    }
  }
  // After a refusal the text was built from the sentinel, so it is dropped here and cannot be
  // mistaken for an answer.
  if (!ok) return std::nullopt;
  return text;
}

// The kind and member rules: a getter answers only for its own kind, with no conversion, for
// the first member of exactly that name of an object root.
TEST(JSONParser, KindAndMemberRules) {
  const std::optional<std::wstring> no;
  // The number rows sit on both sides of each range. 2147483648 is one more than a signed 32-bit
  // integer holds, so Int32 refuses it and UInt32 takes it. An integer that fits 64 bits gets no
  // answer from Double, but 18446744073709551616, which is 2 to the power 64, fits no integer kind
  // and is answered by Double alone. 5.0 and 1e2 count as floating point because of how they are
  // written, although their values are whole.
  struct Case {
    const wchar_t* json;
    const wchar_t* name;
    Getter getter;
    // An empty optional expects a refusal, which differs from an expected empty text: the null
    // member read by ValueText wants an answer of no characters.
    std::optional<std::wstring> want;
  } cases[] = {
      {LR"({"b":true})", L"b", Getter::Bool, L"true"},
      {LR"({"b":false})", L"b", Getter::Bool, L"false"},
      {LR"({"b":1})", L"b", Getter::Bool, no},
      {LR"({"b":true})", L"b", Getter::String, no},
      {LR"({"s":"x\u0000y"})", L"s", Getter::String, L"x"},
      {LR"({"s":"t"})", L"s", Getter::Int32, no},
      {LR"({"s":null})", L"s", Getter::String, no},
      {LR"({"s":null})", L"s", Getter::ValueText, L""},
      {LR"({"s":"t"})", L"s", Getter::ValueText, L"t"},
      {LR"({"o":{"x":[1,2]}})", L"o", Getter::ValueText, LR"({"x":[1,2]})"},
      {LR"({"t":true})", L"t", Getter::ValueText, L"true"},
      {LR"({"n":2147483647})", L"n", Getter::Int32, L"2147483647"},
      {LR"({"n":-2147483648})", L"n", Getter::Int32, L"-2147483648"},
      {LR"({"n":2147483648})", L"n", Getter::Int32, no},
      {LR"({"n":2147483648})", L"n", Getter::UInt32, L"2147483648"},
      {LR"({"n":-2147483649})", L"n", Getter::Int32, no},
      {LR"({"n":-2147483649})", L"n", Getter::Int64, L"-2147483649"},
      {LR"({"n":3000000000})", L"n", Getter::Int32, no},
      {LR"({"n":3000000000})", L"n", Getter::UInt32, L"3000000000"},
      {LR"({"n":3000000000})", L"n", Getter::Int64, L"3000000000"},
      {LR"({"n":3000000000})", L"n", Getter::UInt64, L"3000000000"},
      {LR"({"n":3000000000})", L"n", Getter::Double, no},
      {LR"({"n":4294967296})", L"n", Getter::UInt32, no},
      {LR"({"n":-1})", L"n", Getter::UInt32, no},
      {LR"({"n":-1})", L"n", Getter::UInt64, no},
      {LR"({"n":9223372036854775808})", L"n", Getter::Int64, no},
      {LR"({"n":18446744073709551615})", L"n", Getter::UInt64, L"18446744073709551615"},
      {LR"({"n":18446744073709551616})", L"n", Getter::UInt64, no},
      {LR"({"n":18446744073709551616})", L"n", Getter::Double, L"18446744073709551616.000000"},
      {LR"({"d":5.0})", L"d", Getter::Double, L"5.000000"},
      {LR"({"d":5.0})", L"d", Getter::Int32, no},
      {LR"({"d":5})", L"d", Getter::Double, no},
      {LR"({"d":1e2})", L"d", Getter::Double, L"100.000000"},
      {LR"({"d":1e2})", L"d", Getter::Int32, no},
      // Names: exact UTF-16 code units, the first of duplicates, object roots only.
      {LR"({"A":1})", L"a", Getter::Int32, no},
      {LR"({"a":1,"a":2})", L"a", Getter::Int32, L"1"},
      {LR"({"a":1})", L"missing", Getter::Int32, no},
      {LR"({"a":1})", nullptr, Getter::Int32, no},
      {LR"({"a":1})", nullptr, Getter::ValueText, no},
      {LR"([1,2])", L"0", Getter::Int32, no},
      {LR"("text")", L"text", Getter::String, no},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(narrow(c.json) + " " + (c.name ? narrow(c.name) : "(null)") + " " +
                 std::to_string(static_cast<int>(c.getter)));
    JSONParser json;
    ASSERT_TRUE(json.parse(c.json));
    // Comparing optionals checks two things at once, whether the getter answered and with which
    // text.
    EXPECT_EQ(ask(json, c.getter, c.name), c.want);
  }
}

TEST(JSONParser, NewClearedAndNonObjectRoots) {
  JSONParser fresh;
  EXPECT_EQ(fresh.toString(), L"null");
  EXPECT_TRUE(fresh.isEmpty());
  // An optional tests as false when it holds nothing, so this expects a refusal, not the text
  // "false".
  EXPECT_FALSE(ask(fresh, Getter::ValueText, L"a"));
  fresh.clear();
  EXPECT_EQ(fresh.toString(), L"null") << "clear leaves a root that is not an object";

  JSONParser json;
  ASSERT_TRUE(json.parse(LR"({"a":1,"b":[2]})"));
  EXPECT_FALSE(json.isEmpty());
  json.clear();
  EXPECT_EQ(json.toString(), L"{}");
  EXPECT_TRUE(json.isEmpty());

  // An array root answers no getter; the first setter turns it into an object.
  ASSERT_TRUE(json.parse(L" [1,2] "));
  // isEmpty speaks of the members of an object root. This array has two elements and still counts
  // as empty.
  EXPECT_TRUE(json.isEmpty());
  EXPECT_EQ(json.toString(), L"[1,2]");
  json.setInt32(L"x", 7);
  EXPECT_EQ(json.toString(), LR"({"x":7})");
}

// Text that does not parse, or is refused by the bounds, leaves the previous root.
TEST(JSONParser, RefusedTextKeepsThePreviousRoot) {
  const std::wstring deep(20000, L'[');
  // As many closing brackets as opening ones, so the text is well formed and nested exactly to the
  // bound; tooDeep wraps it in one more pair and goes one level past.
  const std::wstring limit = std::wstring(Norvel::kMaxJsonDepth, L'[') + std::wstring(Norvel::kMaxJsonDepth, L']');
  const std::wstring tooDeep = L"[" + limit + L"]";
  const size_t maxChars = Norvel::kMaxJsonTextBytes / sizeof(wchar_t);
  // The bound is given in bytes, so maxChars is that many bytes divided by the width of one
  // character. Two quotes and maxChars - 2 letters make exactly maxChars, which has to parse; the
  // next text has one letter more and comes to maxChars + 1.
  const std::wstring longest = L"\"" + std::wstring(maxChars - 2, L'a') + L"\"";
  const std::wstring tooLong = L"\"" + std::wstring(maxChars - 1, L'a') + L"\"";
  // The surrogate rows are raw literals, so the parser sees the escapes themselves. A low half is
  // accepted directly after a high half that still lacks one: D83D DE00 parses, while the DC00
  // that follows such a complete pair is refused. With two backslashes the text is an escaped
  // backslash followed by ordinary letters, so no surrogate is involved and it parses.
  struct Case {
    const char* what;
    std::wstring text;
    bool parses;
  } cases[] = {
      {"empty", L"", false},
      {"blank", L"  \n", false},
      {"syntax error", L"{\"a\":", false},
      {"trailing text", L"{} x", false},
      {"trailing comma", L"[1,]", false},
      {"comment", L"// c\n{}", false},
      {"single quotes", L"{'a':1}", false},
      {"20000 brackets", deep, false},
      {"deepest nesting", limit, true},
      {"one level deeper", tooDeep, false},
      {"longest text", longest, true},
      {"one character longer", tooLong, false},
      {"lone low surrogate", LR"({"s":"\uDFAA"})", false},
      {"lone low surrogate in a name", LR"({"\uDC00":1})", false},
      {"low surrogate after a pair", LR"(["\uD83D\uDE00\uDC00"])", false},
      {"inverted pair", LR"(["\uDC00\uD800"])", false},
      {"high surrogate alone", LR"(["\uD800"])", false},
      {"high surrogate before text", LR"(["\uD800x"])", false},
      {"pair", LR"(["\uD83D\uDE00"])", true},
      {"escaped backslash before u", LR"(["\\uDC00"])", true},
      {"number too big", L"[1e400]", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    JSONParser json;
    // Gives the parser a root worth keeping; on a new parser a refused text could not be told from
    // one that wiped the root.
    ASSERT_TRUE(json.parse(L"{\"a\":1}"));
    EXPECT_EQ(json.parse(c.text), c.parses);
    if (!c.parses) {
      EXPECT_EQ(ask(json, Getter::Int32, L"a"), std::optional<std::wstring>(L"1"));
    }
    // The same bounds hold for the text of setJson and appendJson.
    JSONParser member;
    member.setJson(L"m", c.text);
    member.appendJson(L"l", c.text);
    // One stored value makes the object non-empty, so for a refused text both calls have to have
    // done nothing. The deepest allowed text is accepted although it ends up one level further
    // down inside the object, which shows that the bound is applied to the text passed in and not
    // to the finished document.
    EXPECT_EQ(member.isEmpty(), !c.parses);
  }
  // A null with a declared type makes each call below take a character pointer instead of leaving
  // the compiler to pick a conversion for a bare nullptr.
  const wchar_t* none = nullptr;
  JSONParser json;
  EXPECT_FALSE(json.parse(none));
  json.setJson(L"m", none);
  json.appendJson(L"l", none);
  // Still null and not {}: the refused calls did not even turn the root into an object.
  EXPECT_EQ(json.toString(), L"null");
}

TEST(JSONParser, SettersReplaceTheFirstMemberAndAppend) {
  JSONParser json;
  ASSERT_TRUE(json.parse(LR"({"a":1,"b":2,"c":3})"));
  json.setInt32(L"a", 9);
  // Replacing removes the first member of the name, moves the last member into the gap and appends
  // the new one. From a, b, c the removal of a leaves c, b, and the new a goes to the end. Code
  // that depends on member order has to expect this shuffle.
  EXPECT_EQ(json.toString(), LR"({"c":3,"b":2,"a":9})");
  ASSERT_TRUE(json.parse(LR"({"a":1,"a":2})"));
  json.setInt32(L"a", 3);
  // The later duplicate moves into the freed place and the new value lands behind it. A getter
  // answers for the first member of a name, so it would now read 2, not the 3 just set.
  EXPECT_EQ(json.toString(), LR"({"a":2,"a":3})");

  JSONParser all;
  all.setBool(L"b", true);
  all.setString(L"s", L"t\"x");
  all.setString(std::wstring(L"w"), std::wstring(L"v"));
  all.setInt32(L"i", -5);
  all.setInt64(L"l", -5000000000LL);
  all.setUInt32(L"u", 4000000000u);
  all.setUInt64(L"q", 18446744073709551615ULL);
  all.setDouble(L"d", 0.5);
  // JSON has no notation for NaN or infinity, so both come out as null in the expected text below.
  all.setDouble(L"nan", std::numeric_limits<double>::quiet_NaN());
  all.setDouble(L"inf", std::numeric_limits<double>::infinity());
  all.setInt32Array(L"ia", {3, -1});
  all.setStringArray(L"sa", std::vector<std::wstring>{L"x", L"y"});
  // The null pointer in the middle is skipped and leaves no null element: the array becomes
  // ["p","q"].
  all.setStringArray(L"pa", std::vector<const wchar_t*>{L"p", nullptr, L"q"});
  all.setJson(L"j", L"{\"k\":[true,null]}");
  EXPECT_EQ(all.toString(),
            LR"({"b":true,"s":"t\"x","w":"v","i":-5,"l":-5000000000,"u":4000000000,"q":18446744073709551615,)"
            LR"("d":0.5,"nan":null,"inf":null,"ia":[3,-1],"sa":["x","y"],"pa":["p","q"],"j":{"k":[true,null]}})");
  // The numbers keep every kind their value fits; setDouble gives a floating-point number.
  EXPECT_EQ(ask(all, Getter::Int64, L"u"), std::optional<std::wstring>(L"4000000000"));
  EXPECT_FALSE(ask(all, Getter::Int32, L"d"));
  EXPECT_EQ(ask(all, Getter::Double, L"d"), std::optional<std::wstring>(L"0.500000"));

  // Array setters make a fresh array; null names and null values change nothing.
  all.setStringArray(L"sa", std::vector<const wchar_t*>{L"z"});
  std::vector<std::wstring> strings;
  EXPECT_TRUE(all.getStringArray(L"sa", strings, L""));
  EXPECT_EQ(strings, std::vector<std::wstring>{L"z"});
  // The whole text is compared, order included. A setter that removed a member and put the same
  // value back would move it to the end and be caught.
  const std::wstring before = all.toString();
  const wchar_t* none = nullptr;
  all.setString(none, L"x");
  all.setString(L"s", none);
  all.setInt32(none, 1);
  all.setJson(none, L"1");
  all.appendString(none, L"v", L"");
  all.appendString(L"sa", none, L"");
  EXPECT_EQ(all.toString(), before);
}

TEST(JSONParser, ArrayWalksAppendUntilAnElementDoesNotFit) {
  JSONParser json;
  ASSERT_TRUE(json.parse(LR"({"l":["a",1,"b"],"k":[{"k":"x"},{"k":"y","k":"z"}],"bad":[{"k":"x"},"y"],)"
                         LR"("n":[1,-2,3000000000],"nk":[{"k":4},{"j":5}],"s":"text"})"));
  struct Case {
    const wchar_t* name;
    // An empty or null key reads the elements themselves; any other key expects objects and reads
    // that member of each. With key k, the element holding k twice gives y, the first of the two.
    const wchar_t* key;
    bool ok;
    std::vector<std::wstring> strings;  // after the prefilled "pre"
  } stringCases[] = {
      {L"l", L"", false, {L"a"}},
      {L"l", nullptr, false, {L"a"}},
      {L"k", L"k", true, {L"x", L"y"}},
      {L"k", L"", false, {}},
      {L"bad", L"k", false, {L"x"}},
      {L"s", L"", false, {}},
      {L"missing", L"", false, {}},
  };
  for (const auto& c : stringCases) {
    SCOPED_TRACE(narrow(c.name) + (c.key ? " key " + narrow(c.key) : " null key"));
    // The prefilled entry shows that the getter adds to the vector and does not clear it, even
    // when it returns false. For the member l the walk takes "a", stops at the number 1 and does
    // not reach "b".
    std::vector<std::wstring> out{L"pre"};
    EXPECT_EQ(json.getStringArray(c.name, out, c.key), c.ok);
    std::vector<std::wstring> want{L"pre"};
    want.insert(want.end(), c.strings.begin(), c.strings.end());
    EXPECT_EQ(out, want);
  }
  std::vector<int32_t> numbers{7};
  EXPECT_FALSE(json.getInt32Array(L"n", numbers, L""));
  // 1 and -2 are stored before 3000000000, which exceeds a signed 32-bit integer, ends the walk
  // with false. A caller that gets false may therefore hold a partial list.
  EXPECT_EQ(numbers, (std::vector<int32_t>{7, 1, -2}));
  numbers.clear();
  EXPECT_FALSE(json.getInt32Array(L"nk", numbers, L"k"));
  // The second element has no member k, and a missing member stops the walk just as a value of the
  // wrong kind does.
  EXPECT_EQ(numbers, std::vector<int32_t>{4});

  // Each object element rebuilt member by member: same-named members collapse.
  ASSERT_TRUE(json.parse(LR"({"o":[{"a":"x","n":1,"a":"y"},{"p":{"q":[1]}},{}],"m":[{"a":1},2,{"b":3}]})"));
  std::vector<std::wstring> objects;
  EXPECT_TRUE(json.getObjectArray(L"o", objects));
  // In the first element the second a removes the first, n moves into its place and the new a is
  // appended, which gives n before a. An element without members still yields {}.
  EXPECT_EQ(objects, (std::vector<std::wstring>{LR"({"n":1,"a":"y"})", LR"({"p":{"q":[1]}})", L"{}"}));
  objects.clear();
  EXPECT_FALSE(json.getObjectArray(L"m", objects));
  EXPECT_EQ(objects, std::vector<std::wstring>{LR"({"a":1})"});
}

// Appending to an array member; a member of that name that is not an array stays as it is.
TEST(JSONParser, AppendsGoToArrayMembersOnly) {
  JSONParser json;
  ASSERT_TRUE(json.parse(LR"({"l":["u"],"a":1,"s":"text"})"));
  json.appendString(L"l", L"v", L"");
  // A key that is not empty wraps the string in an object of one member, so w arrives as
  // {"k":"w"}; an empty or null key appends the bare string.
  json.appendString(L"l", L"w", L"k");
  json.appendJson(L"l", L"{\"x\":[1]}");
  json.appendJson(L"l", L"{bad");
  json.appendString(L"new", L"n", nullptr);
  // The array is appended as one element, not joined to the member: the missing member becomes an
  // array first and then holds [2], hence [[2]].
  json.appendJson(L"other", L"[2]");
  EXPECT_EQ(json.toString(), LR"({"l":["u","v",{"k":"w"},{"x":[1]}],"a":1,"s":"text","new":["n"],"other":[[2]]})");
  const std::wstring before = json.toString();
  json.appendString(L"a", L"v", L"");
  json.appendString(L"s", L"v", L"k");
  json.appendJson(L"a", L"3");
  json.appendJson(L"s", L"{}");
  EXPECT_EQ(json.toString(), before);

  // On a root that is not an object, the first append makes it one.
  JSONParser array;
  ASSERT_TRUE(array.parse(L"[1]"));
  array.appendString(L"l", L"v", L"");
  EXPECT_EQ(array.toString(), LR"({"l":["v"]})");
  // setJson replaces; text that does not parse changes nothing.
  json.setJson(L"a", L"[true]");
  json.setJson(L"s", L"tru");
  // Replacing a moves the last member, other, into its place and puts the new a at the end. The
  // failed text for s leaves that member where it was.
  EXPECT_EQ(json.toString(), LR"({"l":["u","v",{"k":"w"},{"x":[1]}],"other":[[2]],"s":"text","new":["n"],"a":[true]})");
}

class JSONParserFile : public ::testing::Test {
 protected:
  // The caller owns the returned stream and closes it. The check is a non-fatal one because
  // googletest's fatal assertions need a function that returns void, so null can come back after a
  // failure.
  FILE* open(const wchar_t* name, const wchar_t* mode) {
    FILE* file = _wfopen(folder.file(name).c_str(), mode);
    EXPECT_NE(file, nullptr);
    return file;
  }
  // Reads in binary mode, chunk by chunk, until fread delivers nothing. A stream that could not be
  // opened gives an empty string, and the failure has already been recorded by open.
  std::string bytesOf(const wchar_t* name) {
    FILE* file = open(name, L"rb");
    std::string bytes;
    char chunk[256];
    size_t got = 0;
    while (file && (got = fread(chunk, 1, sizeof chunk, file)) > 0) bytes.append(chunk, got);
    if (file) fclose(file);
    return bytes;
  }
  void write(const wchar_t* name, const std::string& bytes) {
    FILE* file = open(name, L"wb");
    fwrite(bytes.data(), 1, bytes.size(), file);
    fclose(file);
  }
  NorvelTest::TempFolder folder;
};

TEST_F(JSONParserFile, WriteThenParseGivesTheSameDocument) {
  JSONParser json;
  ASSERT_TRUE(json.parse(LR"({"t":"Gr\u00fc\u00dfe \uD83D\uDE00","n":[1,2.5,-3],"o":{"b":false,"z":null}})"));
  FILE* out = open(L"doc.json", L"wb");
  json.writeFile(out);
  // Two bytes for the mark and two for each UTF-16 unit; the emoji counts as two units here as it
  // does in size(). An empty object would take 2 + 2 * 2 = 6 bytes.
  EXPECT_EQ(ftell(out), static_cast<long>(2 + 2 * json.toString().size())) << "written when writeFile returns";
  fclose(out);
  const std::string bytes = bytesOf(L"doc.json");
  ASSERT_GE(bytes.size(), 4u);
  // The mark FF FE, then the brace as a little-endian unit, 7B 00. The length is passed because
  // the literal contains a zero byte, which would otherwise end the string early.
  EXPECT_EQ(bytes.substr(0, 4), std::string("\xFF\xFE{\0", 4));

  FILE* in = open(L"doc.json", L"rb");
  JSONParser back;
  EXPECT_TRUE(back.parseFile(in));
  EXPECT_EQ(back.toString(), json.toString());
  EXPECT_EQ(fgetc(in), EOF) << "the stream stays open, read to its end";
  fclose(in);
}

TEST_F(JSONParserFile, ReadsFromThePositionWithOrWithoutTheMark) {
  // The byte strings carry their length because they contain zeros, and the literals are split
  // before the digit because "\01" would be read as one octal escape. One mark at the stream's
  // position is skipped; a second one counts as text, which is no JSON. Seven bytes are no whole
  // number of two-byte units, so that row is refused as well.
  struct Case {
    const char* what;
    std::string bytes;
    long skip;
    bool parses;
  } cases[] = {
      {"with the mark", std::string("\xFF\xFE[\0" "1\0]\0", 8), 0, true},
      {"without the mark", std::string("[\0" "1\0]\0", 6), 0, true},
      {"after the stream's position", std::string("xx[\0" "1\0]\0", 8), 2, true},
      {"the mark only", std::string("\xFF\xFE", 2), 0, false},
      {"an odd byte", std::string("[\0" "1\0]\0 ", 7), 0, false},
      {"two marks", std::string("\xFF\xFE\xFF\xFE[\0]\0", 8), 0, false},
      {"empty", std::string(), 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write(L"case.json", c.bytes);
    FILE* in = open(L"case.json", L"rb");
    fseek(in, c.skip, SEEK_SET);
    JSONParser json;
    EXPECT_EQ(json.parseFile(in), c.parses);
    EXPECT_EQ(json.toString(), c.parses ? L"[1]" : L"null");
    fclose(in);
  }
  // A file longer than the bound is refused without parsing.
  std::string big("\xFF\xFE\"\0", 4);
  // Pairs of these bytes read as the unit 0x6161, an ordinary character, so the content is a
  // complete quoted string and its length is the reason for the refusal.
  big.append(Norvel::kMaxJsonTextBytes, 'a');
  big.append("\"\0", 2);
  write(L"big.json", big);
  FILE* in = open(L"big.json", L"rb");
  JSONParser json;
  EXPECT_FALSE(json.parseFile(in));
  fclose(in);
  EXPECT_FALSE(json.parseFile(nullptr));
}

// ---- rebuilding the object elements of an array ----

// The rebuild as it was done before it had an index: a new parser filled member by member,
// string values through setString, other values as their compact text through setJson.
std::vector<std::wstring> rebuiltOneByOne(const std::wstring& arrayText) {
  Norvel::JsonValueOps::Document array;
  EXPECT_TRUE(Norvel::JsonValueOps::parseText(arrayText.c_str(), array));
  std::vector<std::wstring> out;
  for (const auto& element : array.GetArray()) {
    JSONParser rebuilt;
    // Gives the parser an object root first, so an element without members comes out as {} and not
    // as the null of a new parser.
    rebuilt.parse(L"{}");
    for (const auto& member : element.GetObject()) {
      if (member.value.IsString()) {
        // The pointers carry no length, so a name or a string value ends at its first zero
        // character. In the other branch the value travels as compact text, where a zero character
        // is an escape, and so survives whole.
        rebuilt.setString(member.name.GetString(), member.value.GetString());
      } else {
        rebuilt.setJson(member.name.GetString(), Norvel::JsonValueOps::compactText(member.value).c_str());
      }
    }
    out.push_back(rebuilt.toString());
  }
  return out;
}

// A deterministic element of `count` members whose names come from a pool of `names`, so that
// most names repeat, with values of every kind.
std::wstring repeatingElement(size_t count, size_t names) {
  std::wstring text = L"{";
  uint32_t state = 12345;
  for (size_t i = 0; i < count; ++i) {
    // A linear congruential step with a fixed start, so each run sees the same element. Unsigned
    // arithmetic wraps modulo 2 to the power 32 by definition, which the recurrence relies on.
    state = state * 1103515245u + 12345u;
    if (i > 0) text += L",";
    // The low bits of such a generator repeat after short periods, so they are shifted out before
    // the remainder is taken. With 41 names the first state is 3554416254, shifted 13884438,
    // remainder 34: the element begins with "n34":"s0".
    text += L"\"n" + std::to_wstring((state >> 8) % names) + L"\":";
    switch (i % 5) {
      case 0: text += L"\"s" + std::to_wstring(i) + L"\""; break;
      case 1: text += std::to_wstring(i); break;
      case 2: text += L"{\"o\":[" + std::to_wstring(i) + L",true,null]}"; break;
      case 3: text += L"false"; break;
      default: text += L"-0.5"; break;
    }
  }
  return text + L"}";
}

// Repeated names collapse exactly as the member-by-member rebuild collapsed them: the first
// member of the name goes, the last member takes its place, the new one is appended. Names and
// string values end at their first U+0000, as setString's did; other values stay whole.
TEST(JSONParser, ObjectElementsRebuiltAsMemberByMember) {
  // The rows can be followed by hand. For a1, b2, a3, a4, b5, c6: a3 drops a1 and leaves b2, a3;
  // a4 replaces a3 at the end; b5 drops b2, so a4 moves forward and b5 follows; c6 is new. The
  // result is a4, b5, c6. Repeats inside a nested value are not touched, since that value is
  // carried over as a whole.
  struct Case {
    const char* what;
    std::wstring array;
    std::vector<std::wstring> expected;  // empty: only the comparison with the old rebuild
  } cases[] = {
      {"a later value of a name", LR"([{"a":"x","n":1,"a":"y"}])", {LR"({"n":1,"a":"y"})"}},
      {"the last member fills the place", LR"([{"a":1,"b":2,"c":3,"a":4}])", {LR"({"c":3,"b":2,"a":4})"}},
      {"one name three times", LR"([{"a":1,"a":2,"a":3}])", {LR"({"a":3})"}},
      {"two names in turn", LR"([{"a":"1","b":"2","a":"3","a":"4","b":"5","c":"6"}])",
       {LR"({"a":"4","b":"5","c":"6"})"}},
      {"the repeated member is the last", LR"([{"a":1,"b":2,"b":3}])", {LR"({"a":1,"b":3})"}},
      {"nested values keep their own repeats", LR"([{"x":{"y":1,"y":2},"x":[1,{"z":null,"z":0}]}])",
       {LR"({"x":[1,{"z":null,"z":0}]})"}},
      {"names end at their first NUL", LR"([{"a\u0000b":"1","a":"2","a\u0000c":"3"}])", {LR"({"a":"3"})"}},
      {"string values end at their first NUL", LR"([{"s":"p\u0000q","t":["p\u0000q"]}])",
       {LR"({"s":"p","t":["p\u0000q"]})"}},
      {"the empty name", LR"([{"":"e","k":true,"":"f"}])", {LR"({"k":true,"":"f"})"}},
      {"elements apart", LR"([{"a":1,"a":2},{},{"a":3}])", {LR"({"a":2})", L"{}", LR"({"a":3})"}},
      {"escapes written once", LR"([{"q":"say \"hi\"","q":"C:\\d\u00e9"}])", {L"{\"q\":\"C:\\\\d\u00e9\"}"}},
      {"many repeats of a few names", L"[" + repeatingElement(3000, 41) + L"," + repeatingElement(500, 3) + L"]", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    JSONParser json;
    ASSERT_TRUE(json.parse(L"{\"o\":" + c.array + L"}"));
    std::vector<std::wstring> objects{L"pre"};
    EXPECT_TRUE(json.getObjectArray(L"o", objects));
    std::vector<std::wstring> old{L"pre"};
    for (const auto& text : rebuiltOneByOne(c.array)) old.push_back(text);
    EXPECT_EQ(objects, old);
    // The reference uses the parser's own setters, so a change in those could shift both sides
    // alike and still compare equal. The written-out texts pin the result independently; the large
    // generated row relies on the comparison alone.
    if (!c.expected.empty()) {
      std::vector<std::wstring> expected{L"pre"};
      expected.insert(expected.end(), c.expected.begin(), c.expected.end());
      EXPECT_EQ(objects, expected);
    }
  }
}

// The rebuild costs time in proportion to the members, not to their square: one element of
// 64k members (with and without repeated names), and the largest payload the parse's bound
// lets in. The bound is generous: a member is allowed 50 microseconds, beside a second of
// start-up.
TEST(JSONParser, ObjectElementRebuildIsLinearInItsMembers) {
  // A zero in members means to add members until the text bound is reached, and a zero in names
  // gives each member its own name. With 32768 names, member 32768 is m0 again.
  struct Case {
    const char* what;
    size_t members;
    size_t names;  // distinct names among them
    size_t width;  // characters of a member's value
  } cases[] = {
      {"64k members, every name once", 65536, 65536, 1},
      {"64k members, a name every other", 65536, 32768, 1},
      {"the largest payload the bound allows", 0, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::wstring text = L"{\"selected_products\":[{\"app_id\":\"tqj\"";
    // Begins at one to count app_id, which is already in the text.
    size_t members = 1;
    for (size_t i = 0;; ++i) {
      const size_t name = c.names == 0 ? i : i % c.names;
      const std::wstring member = L",\"m" + std::to_wstring(name) + L"\":\"" + std::wstring(c.width, L'v') + L"\"";
      const size_t room = Norvel::kMaxJsonTextBytes / sizeof(wchar_t) - 3;  // the closing "}]}"
      // Stops at the wanted count or when the next member would no longer leave room for the three
      // closing characters, whichever comes first.
      if ((c.members != 0 && i == c.members) || text.size() + member.size() > room) break;
      text += member;
      ++members;
    }
    text += L"}]}";
    ASSERT_LE(text.size() * sizeof(wchar_t), Norvel::kMaxJsonTextBytes);
    JSONParser json;
    ASSERT_TRUE(json.parse(text));
    // Taken after the parse, so the rebuild alone is measured, and from the steady clock, which a
    // change of the system time does not affect.
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::wstring> objects;
    EXPECT_TRUE(json.getObjectArray(L"selected_products", objects));
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s: %zu members, %zu characters, rebuilt in %lld ms\n", c.what, members, text.size(),
                static_cast<long long>(ms));
    // One millisecond for each 20 members is the 50 microseconds of the rule: 65537 members get
    // 1000 + 3276 = 4276 ms. Scanning all earlier members for each of 65536 distinct names would
    // take about 2.1 billion comparisons.
    EXPECT_LE(ms, static_cast<long long>(1000 + members / 20)) << members << " members";
    ASSERT_EQ(objects.size(), 1u);
    JSONParser element;
    ASSERT_TRUE(element.parse(objects[0]));
    std::wstring appId;
    EXPECT_TRUE(element.getString(L"app_id", appId));
    // The name app_id occurs once, so it has to come through the rebuild whatever happens to the
    // repeated names around it.
    EXPECT_EQ(appId, L"tqj");
  }
}

}  // namespace
