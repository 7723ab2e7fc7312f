// The UI configuration reader: the language table, the localised query (against MSXML3 as the
// component runs it), the attribute reading, and the whole reading through the registered
// component stand-in over files of the test's own.
#include <windows.h>
#include <msxml2.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "base/com_owners.h"
#include "norvel_test/temp_folder.h"
#include "qv_ui_config.h"
#include "runtime/rt_mui.h"

namespace {

// No resource-localisation library, whatever another test places at its default path: the
// UI language is 1033.
const bool kNoRtMui = Norvel::rtMuiSetLibraryPath(L"C:\\PlanEventsTests\\none\\QvRtMui.dll");

// The 3.0 document has a class id of its own, so a newer MSXML on the machine is not picked up in
// its place.
constexpr CLSID kDomDocument30 = {0xF5078F32, 0xC551, 0x11D3, {0x89, 0xB9, 0x00, 0x00, 0xF8, 0x1F, 0xE2, 0x21}};
// The select helper needs setProperty, which IXMLDOMDocument2 adds to the plain document
// interface.
constexpr IID kIID_IXMLDOMDocument2 = {0x2933BF95, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
// Seen from the document node, the leading * matches the root element whatever its name is.
const std::wstring kBase = L"*/vorp_alert/syncalert";

TEST(UiLanguages, CultureNamesByLanguageId) {
  // The whole id is looked up, not just its primary language: 1025 (0x0401) gives "ar-sa", while 1
  // (0x0001), the same primary language without its sublanguage, gives the empty name, as an
  // unknown id does.
  const std::pair<LANGID, const wchar_t*> cases[] = {
      {1033, L"en-us"}, {1031, L"de"},   {1036, L"fr"},    {1028, L"zh-tw"}, {2052, L"zh-cn"},
      {1025, L"ar-sa"}, {20490, L"es-pr"}, {3098, L"sr"},  {0, L""},         {1064, L""},
      {1, L""},         {65535, L""},
  };
  for (const auto& [id, name] : cases) EXPECT_EQ(std::wstring(name), uiLanguageName(id)) << id;
}

TEST(UiConfigQuery, TheUiLanguageOrTheDefault) {
  wchar_t query[CQvUiConfig::kQueryChars];
  // The two branches of the union exclude each other: the default's node counts only where its
  // parent has no node of the UI language. Without a UI language the query needs no condition and
  // names the default's node directly.
  ASSERT_EQ(0u, CQvUiConfig::BuildLocalizedXPath(kBase, L"en-us", L"fr", query, CQvUiConfig::kQueryChars));
  EXPECT_STREQ(L"*/vorp_alert/syncalert[en-us and not(fr)]/en-us | */vorp_alert/syncalert/fr", query);
  ASSERT_EQ(0u, CQvUiConfig::BuildLocalizedXPath(kBase, L"en-us", nullptr, query, CQvUiConfig::kQueryChars));
  EXPECT_STREQ(L"*/vorp_alert/syncalert/en-us", query);
  // The room the query needs: (base + default + language) x 2 + 18, or base + default + 2.
  const size_t withLanguage = (kBase.size() + 5 + 2) * 2 + 18;
  // With the 22 characters of kBase, "en-us" (5) and "fr" (2), the longer query needs (22 + 5 + 2)
  // * 2 + 18 = 76 characters and the shorter one 22 + 5 + 2 = 29. Both counts include the
  // terminating null, so exactly this room is accepted and one character less is refused with 122.
  const size_t withoutLanguage = kBase.size() + 5 + 2;
  wmemset(query, L'#', CQvUiConfig::kQueryChars);
  EXPECT_EQ(122u, CQvUiConfig::BuildLocalizedXPath(kBase, L"en-us", L"fr", query, withLanguage - 1));
  EXPECT_EQ(L'#', query[0]) << "a query that does not fit is not written";
  EXPECT_EQ(0u, CQvUiConfig::BuildLocalizedXPath(kBase, L"en-us", L"fr", query, withLanguage));
  EXPECT_EQ(122u, CQvUiConfig::BuildLocalizedXPath(kBase, L"en-us", nullptr, query, withoutLanguage - 1));
  EXPECT_EQ(0u, CQvUiConfig::BuildLocalizedXPath(kBase, L"en-us", nullptr, query, withoutLanguage));
  // This language needs (22 + 5 + 500) * 2 + 18 = 1072 characters, more than kQueryChars, so even
  // the full buffer is refused.
  const std::wstring longLanguage(500, L'x');
  EXPECT_EQ(122u, CQvUiConfig::BuildLocalizedXPath(kBase, L"en-us", longLanguage.c_str(), query,
                                                   CQvUiConfig::kQueryChars));
}

// Runs the built query in a real MSXML document. COM is initialised through the member com_, which
// is destroyed after the test body and so outlasts the interface pointers that the tests hold as
// locals.
class MsxmlTest : public ::testing::Test {
 protected:
  // The node the query selects in `xml`, loaded as the component loads it; null for none.
  Norvel::ComPtr<IXMLDOMNode> select(const std::wstring& xml, const wchar_t* language) {
    Norvel::ComPtr<IXMLDOMDocument2> document;
    EXPECT_EQ(S_OK, CoCreateInstance(kDomDocument30, nullptr, CLSCTX_INPROC_SERVER, kIID_IXMLDOMDocument2,
                                     document.putVoid()));
    // EXPECT_EQ records a failure and goes on, so without this check the calls below would use a
    // null pointer.
    if (!document) return nullptr;
    Norvel::UniqueVariant xpath;
    xpath.addressOf()->vt = VT_BSTR;
    // release gives up the UniqueBstr's hold, because the string belongs to the variant from here
    // on.
    xpath.addressOf()->bstrVal = Norvel::UniqueBstr::from(L"XPath").release();
    // The 3.0 document selects by the older XSLPattern language unless told otherwise. The query
    // is XPath, so this has to come before selectSingleNode.
    document->setProperty(Norvel::UniqueBstr::from(L"SelectionLanguage").get(), xpath.get());
    VARIANT_BOOL loaded = VARIANT_FALSE;
    // loadXML returns S_FALSE for text that does not parse, so the comparison with S_OK covers
    // malformed XML as well.
    EXPECT_EQ(S_OK, document->loadXML(Norvel::UniqueBstr::from(xml).get(), &loaded));
    wchar_t query[CQvUiConfig::kQueryChars];
    EXPECT_EQ(0u, CQvUiConfig::BuildLocalizedXPath(kBase, L"en-us", language, query, CQvUiConfig::kQueryChars));
    Norvel::ComPtr<IXMLDOMNode> node;
    // No match is not an error here: node stays null, and nameOf turns that into "(none)".
    document->selectSingleNode(Norvel::UniqueBstr::from(query).get(), node.put());
    return node;
  }
  static std::wstring nameOf(const Norvel::ComPtr<IXMLDOMNode>& node) {
    if (!node) return L"(none)";
    Norvel::UniqueBstr name;
    node->get_nodeName(name.put());
    return name.str();
  }
  Norvel::ScopedCoInit com_{COINIT_APARTMENTTHREADED};
};

std::wstring alertNodes(const std::wstring& children) {
  return L"<qwk><vorp_alert><syncalert>" + children + L"</syncalert></vorp_alert></qwk>";
}

TEST_F(MsxmlTest, TheQuerySelectsTheLanguagesNodeElseTheDefaults) {
  const std::wstring en = L"<en-us width=\"1\" details_height=\"2\"/>";
  const std::wstring fr = L"<fr width=\"3\" details_height=\"4\"/>";
  const std::wstring de = L"<de width=\"5\" details_height=\"6\"/>";
  EXPECT_EQ(L"en-us", nameOf(select(alertNodes(en), L"en-us")));
  EXPECT_EQ(L"en-us", nameOf(select(alertNodes(en), nullptr)));
  EXPECT_EQ(L"en-us", nameOf(select(alertNodes(en + de), nullptr)));
  // selectSingleNode gives the first match in document order, so a query that let both nodes match
  // would return "en-us" here. The next line has the order reversed and must give the same node.
  EXPECT_EQ(L"fr", nameOf(select(alertNodes(en + fr), L"fr")));
  EXPECT_EQ(L"fr", nameOf(select(alertNodes(fr + en), L"fr")));
  EXPECT_EQ(L"de", nameOf(select(alertNodes(en + de + fr), L"de")));
  EXPECT_EQ(L"en-us", nameOf(select(alertNodes(en + fr), L"de"))) << "no node of the language";
  EXPECT_EQ(L"fr", nameOf(select(alertNodes(fr), L"fr")));
  // Another language's node is never a substitute: with neither the UI language nor the default
  // present, nothing is selected.
  EXPECT_EQ(L"(none)", nameOf(select(alertNodes(de), L"fr")));
  EXPECT_EQ(L"(none)", nameOf(select(L"<qwk><vorp_alert/></qwk>", L"fr")));
}

TEST_F(MsxmlTest, AttributesByNameIgnoringCase) {
  auto node = select(alertNodes(L"<en-us Width=\"700\" details_height=\"\" long=\"" + std::wstring(300, L'7') +
                                L"\"/>"),
                     nullptr);
  ASSERT_TRUE(node);
  Norvel::ComPtr<IXMLDOMNamedNodeMap> attributes;
  ASSERT_EQ(S_OK, node->get_attributes(attributes.put()));
  std::wstring value = L"unchanged";
  EXPECT_EQ(S_OK, CQvUiConfig::GetAttributeValue(attributes.get(), L"width", value));
  EXPECT_EQ(L"700", value);
  // An attribute that is present but empty is a success and overwrites the text, unlike a missing
  // attribute.
  EXPECT_EQ(S_OK, CQvUiConfig::GetAttributeValue(attributes.get(), L"DETAILS_HEIGHT", value));
  EXPECT_EQ(L"", value);
  EXPECT_EQ(S_OK, CQvUiConfig::GetAttributeValue(attributes.get(), L"long", value));
  EXPECT_EQ(std::wstring(260, L'7'), value) << "at most 260 characters";
  value = L"unchanged";
  // The whole name has to match, so "height" is not found in "details_height", and the failed
  // lookup leaves the text alone.
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_NOT_FOUND), CQvUiConfig::GetAttributeValue(attributes.get(), L"height", value));
  EXPECT_EQ(L"unchanged", value);
  auto bare = select(alertNodes(L"<en-us/>"), nullptr);
  ASSERT_TRUE(bare);
  Norvel::ComPtr<IXMLDOMNamedNodeMap> none;
  ASSERT_EQ(S_OK, bare->get_attributes(none.put()));
  // 1 is S_FALSE, which passes SUCCEEDED. A caller has to compare with S_OK to know that it got a
  // text.
  EXPECT_EQ(1, CQvUiConfig::GetAttributeValue(none.get(), L"width", value)) << "an empty collection";
}

// MSXML gives every attribute of plain XML as a string; a value of another type is refused.
TEST(UiConfigAttribute, OnlyAStringValueIsText) {
  // The number 700 is not converted to the text "700", and the caller's text stays as it was.
  Norvel::UniqueVariant number;
  number.addressOf()->vt = VT_I4;
  number.addressOf()->lVal = 700;
  std::wstring text = L"unchanged";
  EXPECT_EQ(E_FAIL, CQvUiConfig::attributeText(number.get(), text));
  EXPECT_EQ(L"unchanged", text);
  Norvel::UniqueVariant string;
  string.addressOf()->vt = VT_BSTR;
  string.addressOf()->bstrVal = Norvel::UniqueBstr::from(L"700").release();
  EXPECT_EQ(S_OK, CQvUiConfig::attributeText(string.get(), text));
  EXPECT_EQ(L"700", text);
}

// Through the component registered in the test prefix. The UI language here is 1033 (no
// resource-localisation library): the queries ask for "en-us".
TEST(UiConfigReader, SizesFromTheFileOrTheReadersError) {
  // If the library path had not been set, another library could supply the UI language and the
  // queries might ask for something other than "en-us".
  ASSERT_TRUE(kNoRtMui);
  NorvelTest::TempFolder folder(L"uicfg");
  struct Case {
    const char* name;
    std::string bytes;  // null-free file content; "-" for no file
    // What Open returns. The rows where it is not 0 expect 6 from the size reading that follows.
    DWORD open;
    DWORD read;
    int32_t width, height;
  };
  const std::string en = "<qwk><vorp_alert><syncalert>";
  const std::string end = "</syncalert></vorp_alert></qwk>";
  // Both sizes are handed out or neither: in "no details height" the width of 700 is readable, yet
  // both outputs stay 0. A size has to be a whole signed 32-bit number without blanks, so -50 is
  // taken, while 4294967296 (2 to the power of 32) gives 13 instead of wrapping to 0. The row with
  // a document type already fails in Open, so its entity never becomes a width.
  const Case cases[] = {
      {"plain", en + "<en-us width=\"700\" details_height=\"120\"/>" + end, 0, 0, 700, 120},
      {"negative", "\xEF\xBB\xBF" + en + "<en-us width=\"-50\" details_height=\"0\"/>" + end, 0, 0, -50, 0},
      {"the language's node beside another", en + "<de width=\"1\" details_height=\"1\"/><en-us width=\"2\" details_height=\"3\"/>" + end,
       0, 0, 2, 3},
      {"no file", "-", 5, 6, 0, 0},
      {"no XML", "width=700", 5, 6, 0, 0},
      {"a document type", "<!DOCTYPE qwk [<!ENTITY w \"700\">]>" + en + "<en-us width=\"&w;\" details_height=\"1\"/>" + end,
       5, 6, 0, 0},
      {"no node", en + "<fr width=\"700\" details_height=\"1\"/>" + end, 0,
       static_cast<DWORD>(HRESULT_FROM_WIN32(ERROR_NOT_FOUND)), 0, 0},
      {"no attributes", en + "<en-us/>" + end, 0, 1, 0, 0},
      {"no details height", en + "<en-us width=\"700\"/>" + end, 0,
       static_cast<DWORD>(HRESULT_FROM_WIN32(ERROR_NOT_FOUND)), 0, 0},
      {"a width that is no number", en + "<en-us width=\"wide\" details_height=\"1\"/>" + end, 0, 13, 0, 0},
      {"a width beyond 32 bits", en + "<en-us width=\"4294967296\" details_height=\"1\"/>" + end, 0, 13, 0, 0},
      {"a width with blanks", en + "<en-us width=\" 700\" details_height=\"1\"/>" + end, 0, 13, 0, 0},
  };
  // Declared before the readers, so COM stays initialised until the last of them is gone.
  Norvel::ScopedCoInit com(COINIT_APARTMENTTHREADED);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring path = folder.file(L"qwkuicfg.dat");
    // The rows share one file name, so the file of the row before must go, or the "no file" row
    // would find it.
    DeleteFileW(path.c_str());
    if (c.bytes != "-") {
      // The stream is a temporary, so the file is closed at the end of this statement, before Open
      // reads it. Binary mode writes the bytes as they are.
      std::ofstream(path.c_str(), std::ios::binary) << c.bytes;
    }
    CQvUiConfig reader;
    EXPECT_EQ(c.open, reader.Open(path.c_str()));
    if (c.open == 0) {
      EXPECT_STREQ(L"en-us", reader.QueryLanguage());
    }
    int32_t width = 0, height = 0;
    EXPECT_EQ(c.read, reader.ReadSyncAlertSize(&width, &height));
    EXPECT_EQ(c.width, width);
    EXPECT_EQ(c.height, height);
    // A null output gives 87 in each row, including those where Open failed, so the arguments are
    // checked before the state of the reader.
    EXPECT_EQ(87u, reader.ReadSyncAlertSize(nullptr, &height));
  }
  CQvUiConfig reader;
  EXPECT_EQ(87u, reader.Open(nullptr));
  EXPECT_EQ(nullptr, reader.QueryLanguage());
}

}  // namespace
