// The XML document wrapper over MSXML: loading text and files (document type declarations
// refused), the scrambled file format both ways, XPath selection, attributes and children.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/com_owners.h"
#include "base/md5.h"
#include "base/scrambler_keys.h"
#include "base/unique_handle.h"
#include "base/value_scrambler.h"
#include "norvel_test/temp_folder.h"
#include "suite/qv_xml_base.h"

namespace {

// One wrapper for the length of a scope.
struct Xml {
  Xml() { EXPECT_TRUE(CQvXMLBase::Create(&object)); }
  // A failed ASSERT returns from the test at once; the destructor still gives the object back
  // then.
  ~Xml() { ReleaseXmlObject(object); }
  CQvXMLBase* operator->() const { return object; }
  CQvXMLBase* object = nullptr;
};

// Owns what SelectNodes hands out, the array and the wrappers in it, so a test must not release
// the items one by one. After an empty result it passes a null pointer and a count of 0 to
// ReleaseList.
struct XmlList {
  ~XmlList() { CQvXMLBase::ReleaseList(items, count); }
  CQvXMLBase** items = nullptr;
  DWORD count = 0;
};

// Reads in binary mode, so that no line end or Ctrl-Z byte is changed or ends the text early. A
// file that cannot be opened gives an empty string, which the callers' comparisons then report.
std::string readBytes(const std::wstring& path) {
  Norvel::UniqueStdioFile in(_wfopen(path.c_str(), L"rb"));
  std::string bytes;
  if (!in) return bytes;
  char chunk[4096];
  for (size_t n; (n = fread(chunk, 1, sizeof chunk, in.get())) > 0;) bytes.append(chunk, n);
  return bytes;
}

// Replaces the whole content of the file. The stream is a local owner, so it is flushed and closed
// before the caller lets the wrapper open the same path.
void writeBytes(const std::wstring& path, const std::string& bytes) {
  Norvel::UniqueStdioFile out(_wfopen(path.c_str(), L"wb"));
  ASSERT_TRUE(out);
  ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), out.get()), bytes.size());
}

// On Windows wchar_t is a little-endian UTF-16 unit, so the text's memory already is the file's
// content; only the byte order mark FF FE has to be put in front.
std::string utf16(const std::wstring& text, bool withMark) {
  std::string bytes = withMark ? std::string("\xFF\xFE", 2) : std::string();
  bytes.append(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
  return bytes;
}

// The size goes in as bytes, 520 for 260 characters with the terminator. Any status but 0 gives
// "(none)", so a value longer than 259 characters looks like a missing one here;
// AttributeReadsByLength calls GetAttribute directly for that reason.
std::wstring attribute(CQvXMLBase* node, const wchar_t* name) {
  wchar_t buffer[260] = L"";
  DWORD size = sizeof buffer;
  return node->GetAttribute(name, buffer, &size) == 0 ? std::wstring(buffer) : L"(none)";
}

// Two groups of unequal size, with ids that are unique in the document: the tests can tell from an
// id which nodes an XPath chose and in which order.
const wchar_t kDocument[] =
    L"<?xml version=\"1.0\" encoding=\"utf-8\"?><Configuration version=\"1.1\"><Group id=\"g1\">"
    L"<Alert id=\"a1\"/><Alert id=\"a2\"/></Group><Group id=\"g2\"><Alert id=\"a3\"/></Group></Configuration>";

// The temporary folder of this process pointed at a folder of the test's own while it lives, so
// that the temporary files a save leaves behind are this test's alone.
class OwnTemporaryFolder {
 public:
  // The member folder_ is made before this body runs, so it still lies in the real temporary
  // folder. Windows looks at TMP first when it is asked for the temporary path, which makes this
  // one variable enough.
  OwnTemporaryFolder() {
    wchar_t before[MAX_PATH + 1] = L"";
    GetEnvironmentVariableW(L"TMP", before, MAX_PATH + 1);
    before_ = before;
    SetEnvironmentVariableW(L"TMP", folder_.path().c_str());
  }
  // TMP is put back before the member folder_ goes. Where it was not set before, the null pointer
  // removes the variable again instead of leaving it empty.
  ~OwnTemporaryFolder() { SetEnvironmentVariableW(L"TMP", before_.empty() ? nullptr : before_.c_str()); }
  // The save's temporary files ("dat" prefix) in it.
  size_t leftovers() const {
    WIN32_FIND_DATAW data{};
    Norvel::UniqueFindHandle find(FindFirstFileW(folder_.file(L"dat*.tmp").c_str(), &data));
    size_t count = 0;
    // FindFirstFileW already returns the first match, so it is counted before the next one is
    // asked for. Without a match there is no handle and the count stays 0.
    if (find) {
      do ++count;
      while (FindNextFileW(find.get(), &data));
    }
    return count;
  }

 private:
  NorvelTest::TempFolder folder_{L"xmltmp"};
  std::wstring before_;
};

}  // namespace

TEST(QvXMLBase, TextAndFilesLoadAndDocumentTypeDeclarationsAreRefused) {
  NorvelTest::TempFolder folder(L"xml");
  const std::string plain = "<?xml version=\"1.0\" encoding=\"utf-8\"?><Root a=\"\xC3\xA9\"/>";
  struct Case {
    const char* what;
    std::wstring text;     // loaded as text when no file bytes
    std::string file;      // loaded as a file when not empty
    DWORD expected;
  };
  // The rows with an é check the decoding as well as the status: it is C3 A9 in the UTF-8 file and
  // the single unit E9 in the UTF-16 ones, and each must come back as the same character.
  const Case cases[] = {
      {"text", L"<Root a=\"1\"/>", "", 0},
      {"not well-formed", L"<Root a=\"1\">", "", ERROR_INVALID_PARAMETER},
      {"empty", L"", "", ERROR_INVALID_PARAMETER},
      {"doctype", L"<!DOCTYPE Root [<!ENTITY e \"x\">]><Root a=\"&e;\"/>", "", ERROR_INVALID_PARAMETER},
      {"doctype in lower case", L"<!doctype Root><Root/>", "", ERROR_INVALID_PARAMETER},
      {"entity alone", L"<Root><!ENTITY e \"x\"></Root>", "", ERROR_INVALID_PARAMETER},
      {"utf-8 file", L"", plain, 0},
      {"utf-16 file", L"", utf16(L"<?xml version=\"1.0\"?><Root a=\"\u00e9\"/>", true), 0},
      {"utf-8 file with doctype", L"", "<?xml version=\"1.0\"?><!DOCTYPE Root SYSTEM \"http://127.0.0.1:1/x\"><Root/>",
       ERROR_INVALID_PARAMETER},
      {"utf-16 file with doctype", L"", utf16(L"<!DOCTYPE Root><Root/>", true), ERROR_INVALID_PARAMETER},
      {"utf-8 file with a byte order mark, a comment and doctype", L"",
       "\xEF\xBB\xBF<!-- c --><!DOCTYPE Root><Root/>", ERROR_INVALID_PARAMETER},
      {"utf-16 big-endian file with doctype", L"", std::string("\xFE\xFF\0<\0!\0D\0O\0C\0T\0Y\0P\0E\0 \0R\0>", 24),
       ERROR_INVALID_PARAMETER},
      // Only UTF-8 and UTF-16 are read: UTF-7 would hide a DOCTYPE from the check.
      {"utf-7 file", L"", "<?xml version=\"1.0\" encoding=\"UTF-7\"?>+ADw-!DOCTYPE Root+AD4-<Root/>",
       ERROR_INVALID_PARAMETER},
      {"utf-7 text", L"<?xml version=\"1.0\" encoding=\"utf-7\"?><Root/>", "", ERROR_INVALID_PARAMETER},
      {"windows-1252 file", L"", "<?xml version=\"1.0\" encoding=\"windows-1252\"?><Root a=\"\xE9\"/>",
       ERROR_INVALID_PARAMETER},
      {"utf-16 file declaring utf-7", L"", utf16(L"<?xml version=\"1.0\" encoding=\"UTF-7\"?><Root/>", true),
       ERROR_INVALID_PARAMETER},
      {"utf-16 file declaring utf-16", L"", utf16(L"<?xml version=\"1.0\" encoding=\"UTF-16\"?><Root a=\"\u00e9\"/>", true),
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Xml xml;
    DWORD status;
    // A row without file bytes is loaded as text, the "empty" row too, which thus tests an empty
    // text and not an empty file. The last argument of Load tells a path (TRUE) from the text
    // itself (FALSE).
    if (!c.file.empty()) {
      const std::wstring path = folder.file(L"doc.xml");
      writeBytes(path, c.file);
      status = xml->Load(path.c_str(), 0, TRUE);
    } else {
      status = xml->Load(c.text.c_str(), 0, FALSE);
    }
    EXPECT_EQ(status, c.expected);
    // A refused load must leave no node behind, so a caller can go by GetNode as well as by the
    // status.
    EXPECT_EQ(xml->GetNode() != nullptr, c.expected == 0);
    if (c.expected == 0 && !c.file.empty()) {
      EXPECT_EQ(attribute(xml.object, L"a"), L"\u00e9");
    }
  }
  Xml xml;
  EXPECT_EQ(xml->Load(nullptr, 0, FALSE), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(xml->Load(folder.file(L"missing.xml").c_str(), 0, TRUE), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// Saved and loaded again through the scrambled format: the header carries the magic, the
// payload length and the MD5 of the scrambled payload, which is the document in UTF-8.
TEST(QvXMLBase, ScrambledFileRoundTrip) {
  NorvelTest::TempFolder folder(L"xml");
  const std::wstring path = folder.file(L"QvConfig.dat");
  OwnTemporaryFolder temporary;
  {
    // This wrapper is released before the file is looked at, so what is read back below can come
    // from the file alone.
    Xml xml;
    ASSERT_EQ(xml->Load(kDocument, 0, FALSE), 0u);
    ASSERT_EQ(xml->SetAttribute(L"version", L"\u00e9 1.2"), 0u);
    EXPECT_EQ(xml->SaveEncryptedFile(path.c_str()), 0u);
  }
  EXPECT_EQ(temporary.leftovers(), 0u);
  const std::string bytes = readBytes(path);
  ASSERT_GT(bytes.size(), 32u);
  EXPECT_EQ(bytes.substr(0, 4), "LMXM");
  // In the 32-byte header the magic lies at 0, the payload length at 8 and the digest at 16. The
  // length leaves the header out: a file of 132 bytes would store 100.
  uint32_t length = 0;
  std::memcpy(&length, bytes.data() + 8, 4);
  EXPECT_EQ(length, bytes.size() - 32);
  unsigned char digest[16];
  // The digest covers the scrambled bytes as they lie in the file, so it can be compared without
  // descrambling anything.
  ASSERT_EQ(md5Digest(bytes.data() + 32, bytes.size() - 32, digest, 16), 0);
  EXPECT_EQ(std::memcmp(digest, bytes.data() + 16, 16), 0);
  // Scrambling keeps the length, so the plain text needs a buffer of exactly the payload's size.
  std::string plain(bytes.size() - 32, '\0');
  ValueScrambler scrambler(ScramblerKeys::xmlFileKey(), ScramblerKeys::kXmlFileKeyLength, 1);
  ASSERT_TRUE(scrambler.descramble(bytes.data() + 32, &plain[0], plain.size()));
  // The attribute was set as one UTF-16 character; finding the two bytes C3 A9 proves that the
  // payload was written as UTF-8.
  EXPECT_NE(plain.find("version=\"\xC3\xA9 1.2\""), std::string::npos) << plain;

  Xml again;
  ASSERT_EQ(again->LoadEncryptedFile(path.c_str()), 0u);
  EXPECT_EQ(attribute(again.object, L"version"), L"\u00e9 1.2");
  XmlList alerts;
  // The path is relative to the root element: Group is a child of Configuration, which itself is
  // not named. The three alerts come in document order, so the last is a3 of the second group.
  ASSERT_EQ(again->SelectNodes(L"Group/Alert", &alerts.items, &alerts.count), 0u);
  ASSERT_EQ(alerts.count, 3u);
  EXPECT_EQ(attribute(alerts.items[2], L"id"), L"a3");
}

TEST(QvXMLBase, ScrambledBuffersThatAreRefused) {
  // A marker for the table, not a status to compare with: the loop accepts either of the two codes
  // a failed parse can give.
  constexpr DWORD kParseFailure = 0xFFFFFFFF;
  std::string good;
  ASSERT_TRUE(QvXml::buildScrambledFile("<Root/>", good));
  // Returns a copy of the valid file with one byte replaced, so each damaged row has a single
  // fault and "good" stays whole for the next one.
  auto with = [&](size_t at, char byte) {
    std::string bytes = good;
    bytes[at] = byte;
    return bytes;
  };
  // Built with a matching length and digest, as are the three files after it, so what happens to
  // them depends on the payload's text and not on the header.
  std::string doctype;
  ASSERT_TRUE(QvXml::buildScrambledFile("<!DOCTYPE Root [<!ENTITY e \"x\">]><Root a=\"&e;\"/>", doctype));
  std::string notXml;
  ASSERT_TRUE(QvXml::buildScrambledFile("not xml", notXml));
  std::string utf7;
  ASSERT_TRUE(QvXml::buildScrambledFile("<?xml version=\"1.0\" encoding=\"UTF-7\"?>+ADw-!DOCTYPE Root+AD4-<Root/>", utf7));
  std::string utf16Text;
  ASSERT_TRUE(QvXml::buildScrambledFile(utf16(L"<?xml version=\"1.0\"?><Root a=\"b\"/>", true), utf16Text));
  struct Case {
    const char* what;
    std::string bytes;
    DWORD expected;
  };
  // The changed bytes hit one part each: 0 the magic, 8 the length's lowest byte, 20 the digest
  // (16 to 31) and 33 the payload, which no longer fits its digest. A buffer of 31 bytes cannot
  // hold a header and is refused as a bad parameter, not as bad data.
  const Case cases[] = {
      {"good", good, 0},
      {"utf-16 payload", utf16Text, 0},
      {"bad magic", with(0, 'X'), ERROR_INVALID_DATA},
      {"bad length", with(8, static_cast<char>(good[8] + 1)), ERROR_INVALID_DATA},
      {"bad digest", with(20, static_cast<char>(good[20] ^ 1)), ERROR_INVALID_DATA},
      {"payload changed", with(33, static_cast<char>(good[33] ^ 1)), ERROR_INVALID_DATA},
      {"header only", good.substr(0, 31), ERROR_INVALID_PARAMETER},
      {"doctype", doctype, ERROR_INVALID_DATA},
      {"utf-7 payload", utf7, ERROR_INVALID_DATA},
      // What MSXML's load gives: S_FALSE (1) on Windows, E_FAIL under Wine.
      {"not xml", notXml, kParseFailure},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Xml xml;
    const DWORD status =
        xml->LoadEncryptedBuffer(reinterpret_cast<const BYTE*>(c.bytes.data()), static_cast<DWORD>(c.bytes.size()));
    if (c.expected == kParseFailure) {
      EXPECT_TRUE(status == 1 || status == static_cast<DWORD>(E_FAIL)) << status;
    } else {
      EXPECT_EQ(status, c.expected);
    }
    EXPECT_EQ(xml->GetNode() != nullptr, c.expected == 0);
  }
  // A file of no more than a header is bad data, not a success without document.
  NorvelTest::TempFolder folder(L"xml");
  const std::wstring path = folder.file(L"short.dat");
  writeBytes(path, good.substr(0, 32));
  Xml xml;
  EXPECT_EQ(xml->LoadEncryptedFile(path.c_str()), static_cast<DWORD>(ERROR_INVALID_DATA));
  EXPECT_EQ(xml->GetNode(), nullptr);
}

// A read-only target is replaced; a folder of that name, or a file another holder keeps open
// without delete sharing, makes the save fail and leaves the target as it was.
TEST(QvXMLBase, SaveReplacesTheTargetOrLeavesIt) {
  NorvelTest::TempFolder folder(L"xml");
  Xml xml;
  ASSERT_EQ(xml->Load(L"<Root a=\"new\"/>", 0, FALSE), 0u);
  OwnTemporaryFolder temporary;

  const std::wstring readOnly = folder.file(L"readonly.dat");
  writeBytes(readOnly, "old");
  // Set after the bytes are written, since a read-only file cannot be opened for writing; the save
  // has to get past the same attribute.
  ASSERT_TRUE(SetFileAttributesW(readOnly.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(xml->SaveEncryptedFile(readOnly.c_str()), 0u);
  EXPECT_EQ(readBytes(readOnly).substr(0, 4), "LMXM");

  const std::wstring directory = folder.file(L"folder.dat");
  ASSERT_TRUE(CreateDirectoryW(directory.c_str(), nullptr));
  EXPECT_EQ(xml->SaveEncryptedFile(directory.c_str()), static_cast<DWORD>(ERROR_ACCESS_DENIED));

  const std::wstring held = folder.file(L"held.dat");
  writeBytes(held, "old bytes");
  {
    // Without FILE_SHARE_DELETE nobody can delete or rename the file while this handle is open, so
    // it cannot be replaced. The block closes the handle before the content is compared.
    Norvel::UniqueFileHandle holder(CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(holder);
    // The test asks only for a failure and does not fix its code.
    EXPECT_NE(xml->SaveEncryptedFile(held.c_str()), 0u);
  }
  EXPECT_EQ(readBytes(held), "old bytes");
  EXPECT_EQ(temporary.leftovers(), 0u);
  EXPECT_EQ(xml->SaveEncryptedFile(nullptr), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  // The temporary file is made beside the target, never in the temporary folder, and goes
  // again whatever happened.
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found{};
  Norvel::UniqueFindHandle search(FindFirstFileW(folder.file(L"*").c_str(), &found));
  ASSERT_TRUE(search);
  do {
    if (wcscmp(found.cFileName, L".") != 0 && wcscmp(found.cFileName, L"..") != 0) names.push_back(found.cFileName);
  } while (FindNextFileW(search.get(), &found));
  // The order in which a search returns names depends on the file system, so they are sorted
  // before the comparison. The exact list also shows that none of the saves, failed ones included,
  // left a further file beside its target.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::wstring>{L"folder.dat", L"held.dat", L"readonly.dat"}));

  // The same document again: the file is left as it is.
  const std::string saved = readBytes(readOnly);
  EXPECT_EQ(xml->SaveEncryptedFile(readOnly.c_str()), 0u);
  EXPECT_EQ(readBytes(readOnly), saved);
}

// Every document is set up with the parser's own refusal of document types and external
// resources. Wine keeps neither property (it answers S_OK and ignores them): the prolog check
// stands in for them there.
TEST(QvXMLBase, DocumentsProhibitDocumentTypesWhereTheParserCan) {
  Xml xml;
  Norvel::ComPtr<IXMLDOMDocument2> document;
  // The interface id of IXMLDOMDocument2: getProperty belongs to that interface and not to
  // IXMLDOMDocument, so the document has to be queried for it first.
  const IID document2 = {0x2933BF95, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
  ASSERT_EQ(Norvel::ComPtr<IXMLDOMDocument>(xml->GetDocument()).as(document2, document), S_OK);
  Norvel::UniqueVariant prohibit;
  Norvel::UniqueBstr name = Norvel::UniqueBstr::from(L"ProhibitDTD");
  // A parser that cannot report the property makes the test skip, not fail, as there is then
  // nothing to compare.
  if (document->getProperty(name.get(), prohibit.put()) != S_OK) {
    GTEST_SKIP() << "this MSXML does not report ProhibitDTD (Wine ignores it)";
  }
  // The type is checked first because the boolean member of a VARIANT means something only for
  // VT_BOOL. VARIANT_TRUE is -1, so a comparison with TRUE (1) would fail.
  EXPECT_EQ(V_VT(&prohibit.get()), VT_BOOL);
  EXPECT_EQ(V_BOOL(&prohibit.get()), VARIANT_TRUE);
}

// Attribute values against a 520-byte buffer: 259 characters fit, 260 are cut (0x8007007A),
// 261 report the size they need; a missing attribute leaves the buffer alone.
TEST(QvXMLBase, AttributeReadsByLength) {
  Xml xml;
  const std::wstring text = L"<Root a259=\"" + std::wstring(259, L'x') + L"\" a260=\"" + std::wstring(260, L'y') +
                            L"\" a261=\"" + std::wstring(261, L'z') + L"\">text</Root>";
  ASSERT_EQ(xml->Load(text.c_str(), 0, FALSE), 0u);
  struct Case {
    const wchar_t* name;
    DWORD expected;
    DWORD size;
    size_t copied;
  };
  // The sizes are bytes with the terminator: 259 characters need 260 * 2 = 520 and fit exactly.
  // 261 need 262 * 2 = 524, which is reported while nothing is copied. 260 are the odd case: the
  // first 259 are copied and the size stays 520, so only the status tells of the cut.
  const Case cases[] = {{L"a259", 0, 520, 259},
                        {L"a260", static_cast<DWORD>(0x8007007A), 520, 259},
                        {L"a261", ERROR_NOT_ENOUGH_MEMORY, 524, 0},
                        {L"missing", ERROR_INVALID_DATA, 520, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name);
    // One character longer than the 520 bytes GetAttribute is told of: the last "#" is a guard
    // that must survive, and a "#" in front shows that nothing was copied.
    wchar_t buffer[261];
    wmemset(buffer, L'#', 261);
    DWORD size = 520;
    EXPECT_EQ(xml->GetAttribute(c.name, buffer, &size), c.expected);
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(buffer[260], L'#');
    if (c.copied != 0) {
      EXPECT_EQ(wcslen(buffer), c.copied);
    } else {
      EXPECT_EQ(buffer[0], L'#');
    }
  }
  // A null buffer with size 0 asks for the size needed, which comes back with
  // ERROR_NOT_ENOUGH_MEMORY: (259 + 1) * 2 = 520.
  DWORD size = 0;
  EXPECT_EQ(xml->GetAttribute(L"a259", nullptr, &size), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_EQ(size, 520u);
  EXPECT_EQ(xml->GetAttribute(nullptr, nullptr, &size), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // The text node below the root is no element.
  IXMLDOMNode* textNode = nullptr;
  ASSERT_EQ(xml->SelectSingleNode(L"text()", &textNode), 0u);
  CQvXMLBase* wrapper = nullptr;
  ASSERT_TRUE(CQvXMLBase::CreateFromNode(textNode, &wrapper));
  // The test gives its own reference back at once and goes on using the wrapper, which therefore
  // has to hold one itself.
  textNode->Release();
  size = 520;
  wchar_t buffer[260];
  EXPECT_EQ(wrapper->GetAttribute(L"a259", buffer, &size), static_cast<DWORD>(ERROR_INVALID_DATA));
  EXPECT_EQ(wrapper->SetAttribute(L"a", L"b"), static_cast<DWORD>(ERROR_INVALID_DATA));
  ReleaseXmlObject(wrapper);
}

// XPath (not MSXML's older pattern language): predicates, functions, document order.
TEST(QvXMLBase, SelectionAndChildren) {
  Xml xml;
  ASSERT_EQ(xml->Load(kDocument, 0, FALSE), 0u);
  struct Case {
    const wchar_t* xpath;
    std::vector<std::wstring> ids;
  };
  // Relative paths start at the root element Configuration. Only g2 has a single Alert, so
  // count(Alert)=1 rules out g1, and [last()] picks g2 as the last Group, which leaves a3.
  const Case cases[] = {
      {L"//Configuration/Group", {L"g1", L"g2"}},
      {L"Group[@id=\"g1\"]/Alert", {L"a1", L"a2"}},
      {L"Group[@id='g2' and count(Alert)=1]", {L"g2"}},
      {L"*[local-name()='Group'][last()]/Alert", {L"a3"}},
      {L"Group[@id=\"none\"]", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.xpath);
    XmlList list;
    ASSERT_EQ(xml->SelectNodes(c.xpath, &list.items, &list.count), 0u);
    std::vector<std::wstring> ids;
    for (DWORD i = 0; i < list.count; ++i) ids.push_back(attribute(list.items[i], L"id"));
    EXPECT_EQ(ids, c.ids);
    // Finding nothing is a success for SelectNodes, with a null array and a count of 0.
    // SelectSingleNode below treats the same outcome as an error.
    EXPECT_EQ(list.items == nullptr, c.ids.empty());
  }
  XmlList list;
  EXPECT_EQ(xml->SelectNodes(L"Group[", &list.items, &list.count), static_cast<DWORD>(ERROR_INVALID_DATA));
  EXPECT_EQ(xml->SelectNodes(nullptr, &list.items, &list.count), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // A pointer that is neither null nor valid, never followed: it shows that SelectSingleNode sets
  // its output to null even when it fails.
  IXMLDOMNode* none = reinterpret_cast<IXMLDOMNode*>(1);
  EXPECT_EQ(xml->SelectSingleNode(L"Missing", &none), static_cast<DWORD>(ERROR_INVALID_DATA));
  EXPECT_EQ(none, nullptr);

  // A new child is the last one and carries its attributes into the text.
  CQvXMLBase* group = nullptr;
  ASSERT_EQ(xml->CreateChild(L"Group", &group), 0u);
  EXPECT_EQ(group->SetAttribute(L"id", L"g3"), 0u);
  CQvXMLBase* option = nullptr;
  EXPECT_EQ(group->CreateChild(L"option", &option), 0u);
  // Releasing the wrappers does not take the new elements out of the document; the selections
  // below must still find them.
  ReleaseXmlObject(option);
  ReleaseXmlObject(group);
  EXPECT_EQ(xml->CreateChild(nullptr, &group), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  XmlList groups;
  ASSERT_EQ(xml->SelectNodes(L"Group", &groups.items, &groups.count), 0u);
  ASSERT_EQ(groups.count, 3u);
  EXPECT_EQ(attribute(groups.items[2], L"id"), L"g3");
  XmlList options;
  // Selected from the third group and not from the root, so the count also proves that the option
  // went below g3.
  ASSERT_EQ(groups.items[2]->SelectNodes(L"option", &options.items, &options.count), 0u);
  EXPECT_EQ(options.count, 1u);
}
