// INI files read into memory; values written as protected records through the private-profile
// functions (the reader never rewrites a file itself).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Tessel {

struct IniEntry {
  std::wstring text;
  bool isProtected = false;
  uint32_t type = 1;  // 1 text, 4 DWORD
};

class CBaseIniReader {
 public:
  virtual ~CBaseIniReader() = default;
  virtual bool Load(const std::wstring& path);
  virtual bool GetInt(const std::wstring& section, const std::wstring& key, int& value);
  virtual bool GetString(const std::wstring& section, const std::wstring& key, std::wstring& value);
  virtual bool GetIntByPath(const std::wstring& path, int& value) = 0;
  virtual bool GetStringByPath(const std::wstring& path, std::wstring& value) = 0;
  virtual bool GetSection(const std::wstring& section, std::map<std::wstring, std::wstring>& entries) = 0;
  virtual bool SetInt(const std::wstring& section, const std::wstring& key, int value);
  virtual bool SetString(const std::wstring& section, const std::wstring& key, const std::wstring& text);
  virtual bool AddEntry(const std::wstring& section, const std::wstring& key, const std::wstring& text,
                        bool overwrite) = 0;
  virtual void ParseLine(const std::wstring& line);

  const std::wstring& path() const { return path_; }

 protected:
  std::wstring path_;
  std::wstring currentSection_;
};

class CObfuscatedIniReader : public CBaseIniReader {
 public:
  CObfuscatedIniReader() = default;
  ~CObfuscatedIniReader() override = default;
  bool Load(const std::wstring& path) override;
  bool GetIntByPath(const std::wstring& path, int& value) override;
  bool GetStringByPath(const std::wstring& path, std::wstring& value) override;
  bool GetSection(const std::wstring& section, std::map<std::wstring, std::wstring>& entries) override;
  bool SetInt(const std::wstring& section, const std::wstring& key, int value) override;
  bool SetString(const std::wstring& section, const std::wstring& key, const std::wstring& text) override;
  bool AddEntry(const std::wstring& section, const std::wstring& key, const std::wstring& text,
                bool overwrite) override;

 private:
  bool writeRecord(const std::wstring& section, const std::wstring& key, const std::vector<uint8_t>& plain,
                   uint32_t type);
  void decodeProtectedEntry(const std::wstring& sectionAndKey, const std::wstring& headerText);

  std::map<std::wstring, std::map<std::wstring, IniEntry>> sections_;
  std::map<std::wstring, std::wstring> headers_;
  bool protectedOnly_ = true;
};

namespace internal {

constexpr size_t kIniRecordHeaderSize = 36;

// Scrambles plain bytes into a record: the 36-byte header and the scrambled data (0 or 6000).
uint32_t buildIniRecord(const uint8_t* plain, size_t length, uint32_t type, std::vector<uint8_t>& header,
                        std::vector<uint8_t>& scrambled);
// Checks a record and descrambles it into output (0, 13, 234 or 6001).
uint32_t openIniRecord(const uint8_t* scrambled, size_t length, const uint8_t* header, uint8_t* output,
                       size_t outputSize);

}  // namespace internal

}  // namespace Tessel
