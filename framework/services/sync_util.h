// Keeping back-end answers for diagnosis: the "emitsyncdata" switch, the files it allows in
// the product's application-data folder, and the log stream that reports its decisions.
#pragma once

#include <windows.h>

#include <cstdint>
#include <mutex>
#include <sstream>
#include <string>

#include "services/qv_util_calls.h"

// A wide string buffer whose every flush becomes one record of the framework log.
class logstream;
class logstreambuf : public std::wstringbuf {
 public:
  explicit logstreambuf(logstream* owner) : m_owner(owner) {}

 protected:
  int sync() override;

 private:
  logstream* m_owner;
};

class logstream : public std::wostream {
 public:
  logstream();
  ~logstream() override;

  // Writes one record with this context: takes the stream's lock for the whole record.
  void record(uint32_t level, int line, const wchar_t* function, const wchar_t* file, const std::wstring& text);

  // The stream of this module image, created on first use.
  static logstream* instance();

 private:
  friend class logstreambuf;
  uint32_t m_level = 1;
  int m_line = 0;
  const wchar_t* m_function = nullptr;
  const wchar_t* m_file = nullptr;
  std::mutex m_lock;
  logstreambuf m_buffer;
};

class CQvSyncUtil {
 public:
  static bool CanILog();
  static bool _LogForTesting(const std::wstring& data, const std::wstring& fileName, std::wstring& path);
  static void WriteData(const std::wstring& data, const std::wstring& fileName);
  static void WriteDataToFile(const std::wstring& path, const void* bytes, DWORD count);

  // Test seam: where the application-data folder comes from (empty: the utility library).
  static void setAppDataFolderQuery(Norvel::Services::AppDataFolderQuery query);
};
