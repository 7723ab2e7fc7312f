// UTF-16 to UTF-8 and back: whole texts both ways, and what becomes of text that is no valid
// UTF-16 or UTF-8 under either rule.
#include <gtest/gtest.h>

#include <string>

#include "base/utf8_text.h"

namespace {

using Tessel::fromUtf8;
using Tessel::InvalidText;
using Tessel::toUtf8;

std::string hexOf(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) out += std::string{digits[c >> 4], digits[c & 15], ' '};
  return out;
}

TEST(Utf8Text, ValidTextsBothWays) {
  struct Case {
    std::wstring text;
    std::string utf8;
  } cases[] = {
      {L"", ""},
      {L"plain ASCII", "plain ASCII"},
      {L"J\u00fcrgen \u20ac", "J\xc3\xbcrgen \xe2\x82\xac"},
      {L"\U0001F600", "\xf0\x9f\x98\x80"},                 // a surrogate pair is one character
      {std::wstring(L"a\0b", 3), std::string("a\0b", 3)},  // U+0000 is a character like any other
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(hexOf(c.utf8));
    for (InvalidText rule : {InvalidText::Replace, InvalidText::Refuse}) {
      EXPECT_EQ(toUtf8(c.text, rule), c.utf8);
      EXPECT_EQ(fromUtf8(c.utf8, rule), c.text);
    }
  }
}

// Replace (the default) keeps the rest of the text and puts U+FFFD where the input is broken;
// Refuse gives nothing for the whole text.
TEST(Utf8Text, BrokenInputReplacedOrRefused) {
  struct Wide {
    std::wstring text;
    std::string replaced;
  } wide[] = {
      {std::wstring(L"a") + wchar_t(0xD800) + L"b", "a\xef\xbf\xbd" "b"},  // a high surrogate alone
      {std::wstring(1, wchar_t(0xDC00)), "\xef\xbf\xbd"},                  // a low surrogate alone
  };
  for (const Wide& c : wide) {
    SCOPED_TRACE(hexOf(c.replaced));
    EXPECT_EQ(toUtf8(c.text), c.replaced);
    EXPECT_EQ(toUtf8(c.text, InvalidText::Refuse), "");
  }
  struct Narrow {
    std::string bytes;
    std::wstring replaced;
  } narrow[] = {
      {"a\xff" "b", L"a\ufffdb"},   // a byte that never starts a character
      {"\xc3", L"\ufffd"},          // a sequence cut short
  };
  for (const Narrow& c : narrow) {
    SCOPED_TRACE(hexOf(c.bytes));
    EXPECT_EQ(fromUtf8(c.bytes), c.replaced);
    EXPECT_EQ(fromUtf8(c.bytes, InvalidText::Refuse), L"");
  }
}

}  // namespace
