// The shared XML wrapper's check before every load: a document type declared in the prolog is
// refused, one that is content (after the root element has begun) is not.
#include "suite/xml_prolog_check.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(XmlPrologCheck, RefusesADocumentTypeBeforeTheRootOnly) {
  struct Case {
    const char* name;
    std::wstring text;
    bool declares;
  } cases[] = {
      {"Plain", L"<r/>", false},
      {"Declaration", L"<!DOCTYPE r><r/>", true},
      {"WithInternalEntity", L"<?xml version=\"1.0\"?>\n<!DOCTYPE r [<!ENTITY e \"x\">]><r>&e;</r>", true},
      {"AfterByteOrderMarkAndSpace", L"\xFEFF \r\n\t<!DOCTYPE r SYSTEM \"http://x/r.dtd\"><r/>", true},
      {"AfterCommentsAndInstructions", L"<!-- a --><?pi x?><!-- <r/> --><!DOCTYPE r><r/>", true},
      {"LowerCase", L"<!doctype r><r/>", true},
      {"InsideCdata", L"<r><![CDATA[<!DOCTYPE html><html/>]]></r>", false},
      {"InsideText", L"<r>&lt;!DOCTYPE x&gt; <!-- <!DOCTYPE y> --></r>", false},
      {"AfterTheRoot", L"<r/><!DOCTYPE r>", false},
      {"Empty", L"", false},
      {"NoXml", L"DOCTYPE", false},
      {"UnclosedComment", L"<!-- <!DOCTYPE r>", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Norvel::Xml::declaresDocumentType(c.text), c.declares) << c.name;
  }
}

}  // namespace

namespace {

// Only UTF-8 and UTF-16 are read: any other declared encoding (UTF-7 would hide a DOCTYPE from
// the check above) is refused, wherever the declaration stands in the prolog.
TEST(XmlPrologCheck, RefusesEveryDeclaredEncodingButUtf8AndUtf16) {
  struct Case {
    const char* name;
    std::wstring text;
    bool refused;
  } cases[] = {
      {"NoDeclaration", L"<r/>", false},
      {"NoEncoding", L"<?xml version=\"1.0\"?><r/>", false},
      {"Utf8", L"<?xml version=\"1.0\" encoding=\"utf-8\"?><r/>", false},
      {"Utf8UpperCaseSingleQuotes", L"<?xml version='1.0' encoding='UTF-8' standalone='yes'?><r/>", false},
      {"Utf16WithSpaces", L"\xFEFF<?xml version=\"1.0\" encoding = \"UTF-16\" ?><r/>", false},
      {"StylesheetInstruction", L"<?xml-stylesheet href=\"s.xsl\" encoding=\"x\"?><r/>", false},
      {"EncodingAsContent", L"<r encoding=\"UTF-7\"/>", false},
      {"Utf7", L"<?xml version=\"1.0\" encoding=\"UTF-7\"?>+ADwAIQ-DOCTYPE r+AD4APA-r/+AD4-", true},
      {"Utf7LowerCase", L"<?xml version=\"1.0\" encoding=\"utf-7\"?><r/>", true},
      {"Latin1", L"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r/>", true},
      {"Windows1252", L"<?xml version=\"1.0\" encoding='windows-1252'?><r/>", true},
      {"Utf32", L"<?xml version=\"1.0\" encoding=\"UTF-32\"?><r/>", true},
      {"Ebcdic", L"<?xml version=\"1.0\" encoding=\"ebcdic-cp-us\"?><r/>", true},
      {"Utf8WithoutHyphen", L"<?xml version=\"1.0\" encoding=\"utf8\"?><r/>", true},
      {"EmptyName", L"<?xml version=\"1.0\" encoding=\"\"?><r/>", true},
      {"Unquoted", L"<?xml version=\"1.0\" encoding=UTF-8?><r/>", true},
      {"NoEquals", L"<?xml version=\"1.0\" encoding \"UTF-8\"?><r/>", true},
      {"Unterminated", L"<?xml version=\"1.0\" encoding=\"UTF-8?><r/>", true},
      {"UpperCaseTarget", L"<?XML version=\"1.0\" encoding=\"UTF-7\"?><r/>", true},
      {"AfterAComment", L"<!-- c --><?xml version=\"1.0\" encoding=\"UTF-7\"?><r/>", true},
      {"SecondOfTwo", L"<?xml version=\"1.0\" encoding=\"UTF-8\" encoding=\"UTF-7\"?><r/>", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Norvel::Xml::declaresOtherEncoding(c.text), c.refused);
    EXPECT_EQ(Norvel::Xml::refusedProlog(c.text), c.refused);
  }
  EXPECT_TRUE(Norvel::Xml::refusedProlog(L"<?xml version=\"1.0\"?><!DOCTYPE r><r/>"));
}

}  // namespace
