// The masker of secrets in records: by the names the readers see (JSON members after
// unescaping, with blanks and in any case, at any depth; query parameters in any case and
// order, percent-encoded; flat "name: value" pairs), e-mail addresses wherever they stand,
// and known values. Everything else is left byte for byte.
#include "services/secret_mask.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "norvel_test/log_capture.h"

namespace {

using Norvel::SecretMask::maskKeyTail;
using Norvel::SecretMask::maskRecord;

// Casts each wchar_t to char on its own, so only ASCII text survives. The result goes into the
// failure message alone; the comparison uses the wide strings.
std::string narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// The mask keeps the length: twelve characters give eight stars and the last four. With four
// characters or fewer the tail would be the whole key, so "WXYZ" becomes "****" and "XY" becomes
// "**".
TEST(SecretMask, TheProductKeyShowsItsLastFourCharactersOnly) {
  EXPECT_EQ(maskKeyTail(L"K1234567WXYZ"), L"********WXYZ");
  EXPECT_EQ(maskKeyTail(L"WXYZ"), L"****");
  EXPECT_EQ(maskKeyTail(L"XY"), L"**");
  EXPECT_EQ(maskKeyTail(L""), L"");
  // The name decides how the value is masked. A product key counts its hyphen like any other
  // character, so the nine of "ABCD-EFGH" give five stars and "EFGH". An e-mail becomes three
  // stars whatever its length, so not even the length shows. Under a name that is not secret the
  // value comes back unchanged.
  EXPECT_EQ(Norvel::SecretMask::maskValueOf(L"product_key", L"ABCD-EFGH"), L"*****EFGH");
  EXPECT_EQ(Norvel::SecretMask::maskValueOf(L"e_mail", L"user@example.com"), L"***");
  EXPECT_EQ(Norvel::SecretMask::maskValueOf(L"pkg_id", L"123456"), L"123456");
}

// One row of the tables below: the label, the record handed to the masker and the exact record
// expected back.
struct Case {
  const char* name;
  std::wstring text;
  std::wstring masked;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Without it a parameter would be printed as raw bytes instead of its label.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Carries no state; it exists so that the one test body below runs for the rows of each table
// instantiated with it.
class Masked : public ::testing::TestWithParam<Case> {};

TEST_P(Masked, Record) {
  const std::wstring out = maskRecord(GetParam().text);
  EXPECT_EQ(out, GetParam().masked) << narrow(out);
}

// JSON payloads: decided by the member name as the module reads it.
INSTANTIATE_TEST_SUITE_P(
    Json, Masked,
    ::testing::Values(
        Case{"compact", LR"({"a":"1","product_key":"ABCD-EFGH-1234"})", LR"({"a":"1","product_key":"**********1234"})"},
        Case{"white space around the colon", LR"({ "product_key" : "XY12345" })", LR"({ "product_key" : "***2345" })"},
        Case{"short key masked whole", LR"({"product_key":"1234"})", LR"({"product_key":"****"})"},
        // The key is AB"CDEFG, eight characters.
        Case{"escape inside the value", LR"({"product_key":"AB\"CDEFG"})", LR"({"product_key":"****DEFG"})"},
        Case{"escaped name", LR"({"product\u005fkey":"ABCDEFGH"})", LR"({"product\u005fkey":"****EFGH"})"},
        Case{"escaped name in upper-case hex", LR"({"\u0070roduct\u005Fkey":"ABCDEFGH"})",
             LR"({"\u0070roduct\u005Fkey":"****EFGH"})"},
        Case{"blanks in the name", LR"({" product_key ":"ABCDEFGH"})", LR"({" product_key ":"****EFGH"})"},
        Case{"another case", LR"({"ProductKey":"ABCDEFGH","LicenseKey":"12345678"})",
             LR"({"ProductKey":"****EFGH","LicenseKey":"****5678"})"},
        Case{"nested members", LR"({"product_key":"11111","x":{"product_key":"222222","y":[{"email":"a@b.cd"}]}})",
             LR"({"product_key":"*1111","x":{"product_key":"**2222","y":[{"email":"***"}]}})"},
        Case{"the e-mail and its digest", LR"({"e_mail":"first.last@example.com","email":"3f2a9c01d4e5b6a7c8d9e0f1a2b3c4d51f0c"})",
             LR"({"e_mail":"***","email":"***"})"},
        Case{"escapes in the masked value's tail", LR"({"product_key":"ABCDEF\u0022\\"})", LR"({"product_key":"****EF\"\\"})"},
        Case{"a number as the key", LR"({"product_key":12345678,"n":1})", LR"({"product_key":****5678,"n":1})"},
        Case{"null stays null", LR"({"email":null,"product_key":true})", LR"({"email":null,"product_key":true})"},
        Case{"empty value", LR"({"product_key":""})", LR"({"product_key":""})"},
        Case{"no secret", LR"({"pkg_id":"123456789","applang":"en-us"})", LR"({"pkg_id":"123456789","applang":"en-us"})"},
        Case{"a secret's name as a value", LR"({"a":"product_key"})", LR"({"a":"product_key"})"},
        Case{"unterminated value", LR"({"product_key":"ABCDEFGH)", LR"({"product_key":"****EFGH)"},
        Case{"a URL inside a value", LR"({"url":"https://h/p?x=1&email=a%40b.cd&productkey=ABCDEFGH"})",
             LR"({"url":"https://h/p?x=1&email=***&productkey=****EFGH"})"},
        Case{"a payload inside a value", LR"({"payload":"{\"product_key\":\"ABCDEFGH\"}"})",
             LR"({"payload":"{\"product_key\":\"****EFGH\"}"})"}));

// What the enrollment module's flat reader takes for members: names without quotation marks.
INSTANTIATE_TEST_SUITE_P(
    Flat, Masked,
    ::testing::Values(Case{"bare name and value", L"{product_key:ABCDEFGH,a:b}", L"{product_key:****EFGH,a:b}"},
                      Case{"blanks", L"{ product_key :  ABCDEFGH  }", L"{ product_key :  ****EFGH  }"},
                      Case{"a value with a comma", LR"({"product_key":"ABCD,EFGH"})", LR"({"product_key":"*****EFGH"})"},
                      Case{"a record's own pair", L"product_key: ABCDEFGH", L"product_key: ****EFGH"}));

// URLs: query parameters in any case and order, percent-encoded names and values, wherever a
// parameter begins.
INSTANTIATE_TEST_SUITE_P(
    Url, Masked,
    ::testing::Values(
        Case{"the product key", L"http://h/p?productkey=K1234567WXYZ", L"http://h/p?productkey=********WXYZ"},
        Case{"a short key", L"http://h/p?productkey=WXYZ", L"http://h/p?productkey=****"},
        Case{"an empty key", L"http://h/p?productkey=", L"http://h/p?productkey="},
        Case{"in another case and order", L"https://h/p?Email=user%40x.com&a=1&ProductKey=ABCDEFGH",
             L"https://h/p?Email=***&a=1&ProductKey=****EFGH"},
        Case{"the digest", L"https://h/p?x=1&email=5d41402abc4b2a76b9719d911017c5927a6b&hardware_id=d1",
             L"https://h/p?x=1&email=***&hardware_id=d1"},
        Case{"percent-encoded name", L"https://h/p?e%6Dail=abc&product%5Fkey=ABCD%2DEFGH",
             L"https://h/p?e%6Dail=***&product%5Fkey=*****EFGH"},
        Case{"an encoded character in the tail", L"https://h/p?productkey=ABCDEF%2FG", L"https://h/p?productkey=****EF%2FG"},
        Case{"names that only end alike", L"http://h/p?xproductkey=ABCDEFGH&productkeys=ABCDEFGH&productkey=ABCDEFGH",
             L"http://h/p?xproductkey=ABCDEFGH&productkeys=ABCDEFGH&productkey=****EFGH"},
        Case{"in the fragment and without a question mark", L"http://h/p&email=abc#productkey=ABCDEFGH",
             L"http://h/p&email=***#productkey=****EFGH"},
        Case{"a command line", L"\"C:\\P\\Launch.exe\" /page=https://h/?email=abc /refreshable",
             L"\"C:\\P\\Launch.exe\" /page=https://h/?email=*** /refreshable"},
        Case{"other parameters stay", L"https://h/p?os_culture=en&rtmui_lcid=1033&cui=X&sessionId=S",
             L"https://h/p?os_culture=en&rtmui_lcid=1033&cui=X&sessionId=S"}));

// An e-mail address is masked whatever carries it.
INSTANTIATE_TEST_SUITE_P(
    Address, Masked,
    ::testing::Values(Case{"in text", L"account of first.last+tag@mail.example.com.", L"account of ***."},
                      Case{"percent-encoded", L"to=first%40example.com&x=1", L"to=***&x=1"},
                      Case{"not an address", L"user@localhost and @ and a@.b", L"user@localhost and @ and a@.b"}));

// The second argument lists values to mask by content. Neither "SubRefId" nor "x" is masked for
// its name, yet both values are, in the same form as a product key: eight stars and the last four
// characters.
TEST(SecretMask, KnownValuesAreMaskedWhereverTheyStand) {
  EXPECT_EQ(maskRecord(LR"({"SubRefId" : "K1234567WXYZ", "x" : "K1234567WXYZ"})", {L"K1234567WXYZ"}),
            LR"({"SubRefId" : "********WXYZ", "x" : "********WXYZ"})");
  // The empty string occurs at every position of a text, so an empty entry in the list must match
  // nothing. The record has to come back as it went in.
  EXPECT_EQ(maskRecord(L"no key here", {L"K1234567WXYZ", L""}), L"no key here");
}

// Hostile texts end, and texts that are no JSON at all are handled the same way.
TEST(SecretMask, HostileTextsAreScannedOnce) {
  // Twenty thousand open brackets stand before the member. A masker that called itself once for
  // each level could run out of stack here, and one that gave up at some depth would leave the key
  // readable.
  const std::wstring deep = std::wstring(20000, L'[') + LR"({"product_key":"ABCDEFGH"})" + std::wstring(20000, L']');
  EXPECT_NE(maskRecord(deep).find(LR"("product_key":"****EFGH")"), std::wstring::npos);
  // Starts as a plain member; each round of the loop puts it one string deeper.
  std::wstring nested = LR"("product_key":"ABCDEFGH")";
  // Escaping turns n backslashes before a quotation mark into 2n + 1, so the innermost marks have
  // 1, 3, 7 and, after twelve rounds, 4095 of them. The text roughly doubles in each round, so
  // more rounds quickly make the test large.
  for (int i = 0; i < 12; ++i) {
    std::wstring escaped;
    for (wchar_t c : nested) {
      // The backslash goes in before the character it escapes. Backslashes left by earlier rounds
      // are escaped too; otherwise the string would end early when decoded.
      if (c == L'"' || c == L'\\') escaped.push_back(L'\\');
      escaped.push_back(c);
    }
    // The braces inside the string make the value look like a payload of its own, which is the
    // form the masker has to follow inwards.
    nested = L"{\"p\":\"{" + escaped + L"}\"}";
  }
  // Looks for the first four characters of the key only, since its tail "EFGH" may stay readable.
  EXPECT_EQ(maskRecord(nested).find(L"ABCD"), std::wstring::npos);
  // From here four texts stop where a scanner expects more: after a backslash, an equals sign, a
  // colon and a percent sign. Each has to come back unchanged, without a read past the end.
  EXPECT_EQ(maskRecord(L"\"\\"), L"\"\\");
  EXPECT_EQ(maskRecord(L"email="), L"email=");
  EXPECT_EQ(maskRecord(L"\"email\":"), L"\"email\":");
  EXPECT_EQ(maskRecord(L"%"), L"%");
  // The three encoded bytes are one character in UTF-8, the euro sign. The value therefore has six
  // characters and gets two stars; counting bytes would give eight and four stars.
  EXPECT_EQ(maskRecord(L"productkey=%E2%82%ACABCDE"), L"productkey=**BCDE");
}

// The record macro: formatted, masked, written.
TEST(SecretMask, TheRecordMacroMasksWhatItWrites) {
  // Has to exist before the macro runs, because the check below reads the record from it.
  NorvelTest::LogCapture log;
  // Both secrets arrive through the %s argument, so masking the format string alone would miss
  // them. The number after the URL shows that the key ends at the blank and that the rest of the
  // record stays.
  NV_LOG_MASKED(3, L"OpenUrlBusinessLogic", L"F", L"szLinkInfo.szFullUrl = %s (%d)",
                L"https://h/?email=a%40b.cd&productkey=ABCDEFGH", 7);
  EXPECT_TRUE(log.has(3, L"F", L"szLinkInfo.szFullUrl = https://h/?email=***&productkey=****EFGH (7)"));
}

}  // namespace
