// The settings documents' holder and node wrapper over MSXML: loads (text and files, document
// type declarations refused), node selection and texts, the holder's document.
#include <windows.h>
#include <strsafe.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "base/com_owners.h"
#include "base/unique_handle.h"
#include "norvel_test/temp_folder.h"
#include "suite/qv_xml_utl.h"

namespace {

const char kSettings[] =
    "<?xml version=\"1.0\"?><update-setting><package class=\"other\"><autochk>5</autochk></package>"
    "<package class=\"default\"><autochk>1</autochk><lastconnect></lastconnect><name>0123456789</name></package>"
    "</update-setting>";

std::wstring wide(const char* text) { return std::wstring(text, text + strlen(text)); }

QvXmlUtlPtr holder() {
  CQvXMLutl* made = nullptr;
  EXPECT_EQ(CQvXMLutl::Create(&made), S_OK);
  return QvXmlUtlPtr(made);
}

void writeFile(const std::wstring& path, const std::string& bytes) {
  Norvel::UniqueStdioFile out(_wfopen(path.c_str(), L"wb"));
  ASSERT_TRUE(out);
  fwrite(bytes.data(), 1, bytes.size(), out.get());
}

TEST(QvXMLutl, LoadsRefuseDocumentTypesAndBadText) {
  NorvelTest::TempFolder folder(L"xmlutl");
  const std::string entity =
      "<?xml version=\"1.0\"?><!DOCTYPE update-setting [<!ENTITY e \"7\">]><update-setting><package "
      "class=\"default\"><autochk>&e;</autochk></package></update-setting>";
  // UTF-7: "<!DOCTYPE" and its entity written as "+ADw-!DOCTYPE" and so on, out of the prolog
  // check's sight unless the declared encoding is refused.
  const std::string utf7 =
      "<?xml version=\"1.0\" encoding=\"UTF-7\"?>+ADw-!DOCTYPE update-setting +AFs-+ADw-!ENTITY e +ACI-7+ACI-+AD4-+AF0-+AD4-"
      "<update-setting><package class=\"default\"><autochk>&e;</autochk></package></update-setting>";
  const std::string utf16 = std::string("\xFF\xFE", 2) + [] {
    const std::wstring text = L"<?xml version=\"1.0\" encoding=\"UTF-16\"?><update-setting/>";
    return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
  }();
  writeFile(folder.file(L"plain.xml"), kSettings);
  writeFile(folder.file(L"entity.xml"), entity);
  writeFile(folder.file(L"utf7.xml"), utf7);
  writeFile(folder.file(L"latin1.xml"), "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><update-setting/>");
  writeFile(folder.file(L"utf16.xml"), utf16);
  struct Case {
    const char* name;
    std::wstring text;
    BOOL isFile;
    HRESULT expected;
  } cases[] = {
      {"text", wide(kSettings), FALSE, S_OK},
      {"a file", folder.file(L"plain.xml"), TRUE, S_OK},
      {"a document type in text", wide(entity.c_str()), FALSE, E_FAIL},
      {"a document type in a file", folder.file(L"entity.xml"), TRUE, E_FAIL},
      {"a declaration inside CDATA is content",
       L"<update-setting><![CDATA[<!DOCTYPE x [<!ENTITY e \"7\">]>]]></update-setting>", FALSE, S_OK},
      {"not well-formed", L"<update-setting><package></update-setting>", FALSE, E_FAIL},
      {"empty", L"", FALSE, E_INVALIDARG},
      {"a missing file", folder.file(L"missing.xml"), TRUE, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
      {"a UTF-7 file", folder.file(L"utf7.xml"), TRUE, E_FAIL},
      {"a UTF-7 text", wide(utf7.c_str()), FALSE, E_FAIL},
      {"an ISO-8859-1 file", folder.file(L"latin1.xml"), TRUE, E_FAIL},
      {"a UTF-16 file", folder.file(L"utf16.xml"), TRUE, S_OK},
      {"a UTF-8 declaration", L"<?xml version=\"1.0\" encoding=\"UTF-8\"?><update-setting/>", FALSE, S_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto xml = holder();
    EXPECT_EQ(xml->Load(c.text.c_str(), c.isFile), c.expected);
  }
  auto xml = holder();
  EXPECT_EQ(xml->Load(nullptr, FALSE), E_INVALIDARG);
}

TEST(QvXMLutl, SelectionAndTexts) {
  auto xml = holder();
  ASSERT_EQ(xml->Load(wide(kSettings).c_str(), FALSE), S_OK);
  CQvXMLNode* raw = nullptr;
  ASSERT_EQ(xml->SelectSingleNode(L"update-setting/package[@class=\"default\"]", &raw), S_OK);
  QvXmlNodePtr package(raw);
  CQvXMLNode* child = nullptr;
  ASSERT_EQ(package->SelectSingleNode(L"autochk", &child), S_OK);
  QvXmlNodePtr autochk(child);
  wchar_t text[260] = L"";
  DWORD size = sizeof text;
  EXPECT_EQ(autochk->GetText(text, &size), S_OK);
  EXPECT_STREQ(text, L"1") << "the default package's, not the first one's";

  // A 10-character text: 20 bytes are too few (22 needed), 22 are enough.
  ASSERT_EQ(package->SelectSingleNode(L"name", &child), S_OK);
  QvXmlNodePtr name(child);
  wchar_t small[11] = L"untouched";
  size = 20;
  EXPECT_EQ(name->GetText(small, &size), STRSAFE_E_INSUFFICIENT_BUFFER);
  EXPECT_EQ(size, 22u);
  EXPECT_EQ(name->GetText(small, &size), S_OK);
  EXPECT_STREQ(small, L"0123456789");
  size = 0;
  EXPECT_EQ(name->GetText(nullptr, &size), STRSAFE_E_INSUFFICIENT_BUFFER);
  EXPECT_EQ(name->GetText(small, nullptr), E_INVALIDARG);

  // An empty element reads as an empty text.
  ASSERT_EQ(package->SelectSingleNode(L"lastconnect", &child), S_OK);
  QvXmlNodePtr empty(child);
  text[0] = L'x';
  text[1] = L'\0';
  size = sizeof text;
  EXPECT_EQ(empty->GetText(text, &size), S_OK);
  EXPECT_STREQ(text, L"");

  CQvXMLNode* none = reinterpret_cast<CQvXMLNode*>(1);
  EXPECT_EQ(package->SelectSingleNode(L"proxy", &none), E_FAIL);
  EXPECT_EQ(xml->SelectSingleNode(L"update-setting/inet-setting", &none), E_FAIL);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(xml->SelectSingleNode(nullptr, &none), E_INVALIDARG);
}

TEST(QvXMLutl, TheHeldDocument) {
  auto xml = holder();
  Norvel::ComPtr<IXMLDOMDocument> document;
  ASSERT_EQ(xml->GetDocument(document.put()), S_OK);
  EXPECT_EQ(xml->GetDocument(nullptr), E_INVALIDARG);
  EXPECT_EQ(xml->Reserved(nullptr), static_cast<HRESULT>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(xml->Reserved(&document), E_FAIL);
  // Another holder's document replaces this one's.
  auto other = holder();
  ASSERT_EQ(other->Load(L"<other/>", FALSE), S_OK);
  Norvel::ComPtr<IXMLDOMDocument> otherDocument;
  ASSERT_EQ(other->GetDocument(otherDocument.put()), S_OK);
  EXPECT_EQ(xml->Attach(otherDocument.get()), S_OK);
  CQvXMLNode* node = nullptr;
  EXPECT_EQ(xml->SelectSingleNode(L"other", &node), S_OK);
  ReleaseXmlObject(node);
  EXPECT_EQ(xml->Close(), S_OK);
  EXPECT_EQ(xml->GetDocument(document.put()), E_FAIL);
  EXPECT_EQ(xml->Load(L"<a/>", FALSE), E_FAIL);
  EXPECT_EQ(xml->Uninitialize(), S_OK);
  EXPECT_EQ(CQvXMLutl::Create(nullptr), E_INVALIDARG);
}

// What the platform offers of MSXML: the 4.0 document class, and a load from a stream.
TEST(QvXMLutl, PlatformDocumentClasses) {
  Norvel::ScopedCoInit com(COINIT_APARTMENTTHREADED);
  const CLSID msxml4 = {0x88D969C0, 0xF192, 0x11D4, {0xA6, 0x5F, 0x00, 0x40, 0x96, 0x32, 0x51, 0xE5}};
  const IID document = {0x2933BF81, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
  Norvel::ComPtr<IXMLDOMDocument> four;
  HRESULT hr = CoCreateInstance(msxml4, nullptr, CLSCTX_ALL, document, four.putVoid());
  std::cout << "MSXML 4.0 document class: hr = 0x" << std::hex << static_cast<unsigned>(hr) << std::dec << "\n";
  if (SUCCEEDED(hr)) {
    Norvel::ComPtr<IStream> stream;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.put()), S_OK);
    ULONG written = 0;
    stream->Write(kSettings, static_cast<ULONG>(strlen(kSettings)), &written);
    LARGE_INTEGER start{};
    stream->Seek(start, STREAM_SEEK_SET, nullptr);
    VARIANT source;
    VariantInit(&source);
    V_VT(&source) = VT_UNKNOWN;
    V_UNKNOWN(&source) = stream.get();
    VARIANT_BOOL success = VARIANT_FALSE;
    hr = four->load(source, &success);
    std::cout << "MSXML 4.0 load from a stream: hr = 0x" << std::hex << static_cast<unsigned>(hr) << std::dec
              << ", success " << (success == VARIANT_TRUE) << "\n";
    EXPECT_EQ(hr, S_OK);
  }
}

}  // namespace
