// For tests: what a scrambled XML file holds, read back through the wrapper: per match of an
// XPath, in document order, the attributes asked ("(none)" for a missing one); and its bytes.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "base/unique_handle.h"
#include "suite/qv_xml_base.h"

namespace QvXmlTest {

struct Stored {
  bool loaded = false;
  std::vector<std::vector<std::wstring>> rows;
};

// The file's bytes (read and write sharing), "(none)" when it cannot be opened.
inline std::string fileBytes(const std::wstring& path) {
  Norvel::UniqueFileHandle file(
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file) return "(none)";
  std::string bytes;
  char buffer[4096];
  DWORD read = 0;
  while (ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr) && read > 0) bytes.append(buffer, read);
  return bytes;
}

inline Stored readStored(const std::wstring& path, const std::wstring& xpath, const std::vector<const wchar_t*>& names) {
  Stored stored;
  CQvXMLBase* raw = nullptr;
  if (!CQvXMLBase::Create(&raw)) return stored;
  QvXmlPtr xml(raw);
  if (xml->LoadEncryptedFile(path.c_str()) != 0) return stored;
  stored.loaded = true;
  QvXmlList nodes;
  if (xml->SelectNodes(xpath.c_str(), nodes.putItems(), nodes.putCount()) != 0) return stored;
  for (DWORD i = 0; i < nodes.size(); ++i) {
    std::vector<std::wstring> row;
    for (const wchar_t* name : names) {
      wchar_t value[260] = L"";
      DWORD size = sizeof value;
      row.push_back(nodes[i]->GetAttribute(name, value, &size) == 0 ? value : L"(none)");
    }
    stored.rows.push_back(row);
  }
  return stored;
}

}  // namespace QvXmlTest
