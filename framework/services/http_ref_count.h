// Reference counting and the response interface shared by both HTTP clients.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

// Objects start with a count of 0; the first AddRef makes them usable. Whoever holds a
// pointer owns one reference; the last Release deletes the object.
class CQvHttpRefCount {
 public:
  CQvHttpRefCount() = default;
  CQvHttpRefCount(const CQvHttpRefCount&) = delete;
  CQvHttpRefCount& operator=(const CQvHttpRefCount&) = delete;
  virtual ~CQvHttpRefCount() = default;

  long AddRef() { return ++m_refs; }
  long Release() {
    long left = --m_refs;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::atomic<long> m_refs{0};
};

// One answer of an HTTP exchange. Error codes are Windows error codes (0 = success).
class IQvHttpResponse : public CQvHttpRefCount {
 public:
  virtual uint32_t GetHTTPStatus(uint32_t* status) = 0;
  virtual uint32_t GetContentType(wchar_t* buffer, DWORD* bufferBytes) = 0;
  virtual uint32_t GetContentLength(uint32_t* length) = 0;
  virtual uint32_t GetContentRange(uint32_t* first, uint32_t* last, uint32_t* total) = 0;
  virtual uint32_t GetLastModified(SYSTEMTIME* time) = 0;
  // Raw header query of the underlying API, arguments passed through.
  virtual BOOL QueryInfo(DWORD infoLevel, void* buffer, DWORD* length, DWORD* index) = 0;
  // Body read with the underlying API's contract: up to `toRead` bytes (TRUE with 0 at the end
  // of the body), FALSE with the last error. A read that waits for a stalled server ends at
  // once when the client's HttpCancel is cancelled (Http::kErrorOperationCancelled).
  virtual BOOL ReadData(void* buffer, DWORD toRead, DWORD* read) = 0;
  virtual uint32_t Save(const wchar_t* path) = 0;
  virtual uint32_t Abort() = 0;
};
