// The shared XML wrapper's check before every load: a document type declared in the prolog is
// refused, one that is content (after the root element has begun) is not.
#include "status/xml_prolog_check.h"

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
