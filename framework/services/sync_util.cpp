#include "services/sync_util.h"

#include "base/file_replace.h"

#include <atomic>
#include <new>
#include <vector>

#include "base/file_replace.h"
#include "base/logging.h"
#include "base/qv_registry.h"
#include "base/unique_handle.h"
#include "base/utf8_text.h"

namespace {

std::atomic<int> g_streamState{0};  // 0 not created, 1 being created, 2 created
logstream* g_stream = nullptr;

struct StreamReaper {
  ~StreamReaper() {
    if (g_streamState.exchange(0) == 2) {
      delete g_stream;
      g_stream = nullptr;
    }
  }
} g_streamReaper;

std::mutex g_folderLock;
Norvel::Services::AppDataFolderQuery& folderQuery() {
  static Norvel::Services::AppDataFolderQuery query;
  return query;
}

}  // namespace

int logstreambuf::sync() {
  std::wstring text = str();
  if (m_owner) {
    writeLog(m_owner->m_level, m_owner->m_file ? m_owner->m_file : L"", m_owner->m_function ? m_owner->m_function : L"",
             m_owner->m_line, L"%s", text.c_str());
  }
  str(std::wstring());
  return 0;
}

logstream::logstream() : std::wostream(nullptr), m_buffer(this) { rdbuf(&m_buffer); }

logstream::~logstream() { rdbuf(nullptr); }

void logstream::record(uint32_t level, int line, const wchar_t* function, const wchar_t* file,
                       const std::wstring& text) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_level = level;
  m_line = line;
  m_function = function;
  m_file = file;
  *this << text;
  flush();
}

logstream* logstream::instance() {
  for (;;) {
    int state = g_streamState.load();
    if (state == 2) return g_stream;
    if (state == 0) {
      int expected = 0;
      if (g_streamState.compare_exchange_strong(expected, 1)) {
        g_stream = new (std::nothrow) logstream();
        g_streamState.store(g_stream ? 2 : 0);
        return g_stream;
      }
    }
    Sleep(0);
  }
}

void CQvSyncUtil::setAppDataFolderQuery(Norvel::Services::AppDataFolderQuery query) {
  std::lock_guard<std::mutex> guard(g_folderLock);
  folderQuery() = std::move(query);
}

bool CQvSyncUtil::CanILog() {
  DWORD value = 0;
  DWORD type = 0;
  DWORD size = sizeof(value);
  if (QvRegQueryValue(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quorva\\QWK", L"emitsyncdata", &type, &value, &size, 0) != 0 ||
      type != REG_DWORD || size != sizeof(value)) {
    return false;
  }
  if (logstream* stream = logstream::instance()) {
    stream->record(ETWLogging::LevelError, 90, L"CQvSyncUtil::CanILog", NV_SOURCE_FILE,
                   L"emitsyncdata registry present. Value:" + std::to_wstring(value));
  }
  return value == 1;
}

bool CQvSyncUtil::_LogForTesting(const std::wstring&, const std::wstring& fileName, std::wstring& path) {
  if (!CanILog()) return false;
  Norvel::Services::AppDataFolderQuery query;
  {
    std::lock_guard<std::mutex> guard(g_folderLock);
    query = folderQuery();
  }
  if (!query) query = Norvel::Services::defaultAppDataFolderQuery();
  std::wstring folder;
  if (!query(folder).ok() || folder.empty()) {
    NV_LOG_ERROR(L"CQvSyncUtil::_LogForTesting", L"_LogForTesting util.QvGetApplicationDataDirectory() failed");
    return false;
  }
  path = folder + L"\\" + fileName;
  return true;
}

void CQvSyncUtil::WriteData(const std::wstring& data, const std::wstring& fileName) {
  std::wstring path;
  if (!_LogForTesting(data, fileName, path)) return;
  // UTF-8, sized by the conversion itself: any text, whatever the thread's locale.
  const std::string bytes = Tessel::toUtf8(data);
  if (!data.empty() && bytes.empty()) {
    NV_LOG_ERROR(L"CQvSyncUtil::WriteData", L"WriteData conversion failed with error %ld", GetLastError());
    return;
  }
  WriteDataToFile(path, bytes.data(), static_cast<DWORD>(bytes.size()));
}

void CQvSyncUtil::WriteDataToFile(const std::wstring& path, const void* bytes, DWORD count) {
  // Replaced whole through the framework's atomic replace: a failed write leaves the last
  // complete file.
  const Norvel::ReplaceResult result = Norvel::replaceFileContent(path, bytes, count);
  if (result.ok()) return;
  if (result.step == Norvel::ReplaceStep::Target || result.step == Norvel::ReplaceStep::Temporary) {
    NV_LOG_ERROR(L"CQvSyncUtil::WriteDataToFile", L"WriteDataToFile Create File returned error %ld",
                 static_cast<long>(result.error));
  }
  NV_LOG_ERROR(L"CQvSyncUtil::WriteDataToFile", L"WriteDataToFile error. Wrote less bytes than expected ");
}
