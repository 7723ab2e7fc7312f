// Stand-in for the suite's alert library (qvpltalt.dll); see suite_libs.h. The record is read
// by its offsets (136 bytes, little-endian), so a caller's layout is checked, not shared.
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include "suite_libs.h"

namespace {

using namespace SuiteLibs;

struct Event {
  uint32_t kind;
  uint32_t result;
  uint32_t count;
  uint32_t padding;
  const void* entries;
};
using Callback = void(WINAPI*)(DWORD alert, DWORD status, const Event* event, void* context);

LONG g_lastHandle = 0;

template <typename T>
T at(const void* record, size_t offset) {
  T value{};
  memcpy(&value, static_cast<const unsigned char*>(record) + offset, sizeof(value));
  return value;
}

std::wstring textAt(const void* record, size_t offset) {
  const wchar_t* text = at<const wchar_t*>(record, offset);
  return text ? text : L"(null)";
}

std::wstring field(const wchar_t* name, const std::wstring& value) { return std::wstring(L"|") + name + L"=" + value; }
std::wstring field(const wchar_t* name, unsigned long long value) { return field(name, std::to_wstring(value)); }

// The alert "ends" on a thread of the library's own, as the real one reports its window's end.
void callBack(Callback callback, void* context, DWORD alert, DWORD afterMs) {
  Sleep(afterMs);
  Event event{readDword(kAlertKey, L"Callback.Kind", 0), readDword(kAlertKey, L"Callback.Result", 1), 0, 0, nullptr};
  const bool noEvent = readDword(kAlertKey, L"Callback.NoEvent", 0) == 1;
  appendEntry(kAlertKey, L"Calls", L"callback" + field(L"handle", alert));
  callback(alert, readDword(kAlertKey, L"Callback.Status", 0), noEvent ? nullptr : &event, context);
}

}  // namespace

extern "C" DWORD WINAPI QvInitVORPAlert() {
  appendEntry(kAlertKey, L"Calls", L"QvInitVORPAlert");
  return readDword(kAlertKey, L"Init.Answer", 0);
}

extern "C" DWORD WINAPI QvShowVORPAlert(const void* record, Callback callback, void* context, LONG reserved,
                                        DWORD* alert) {
  if (record == nullptr || alert == nullptr) return ERROR_INVALID_PARAMETER;
  std::wstring entry = L"QvShowVORPAlert";
  entry += field(L"id", textAt(record, 0));
  entry += field(L"language", textAt(record, 16));
  entry += field(L"kind", at<uint32_t>(record, 24));
  entry += field(L"variant", at<uint32_t>(record, 28));
  entry += field(L"width", at<uint16_t>(record, 32));
  entry += field(L"title", textAt(record, 40));
  entry += field(L"details", textAt(record, 56));
  entry += field(L"message", textAt(record, 64));
  entry += field(L"recommendation", textAt(record, 72));
  entry += field(L"options", at<uint32_t>(record, 80));
  entry += field(L"checkboxes", at<uint32_t>(record, 96));
  entry += field(L"reserved", std::to_wstring(reserved));
  const DWORD answer = readDword(kAlertKey, L"Show.Answer", 0);
  if (answer != 0) {
    appendEntry(kAlertKey, L"Calls", entry + field(L"answer", answer));
    return answer;
  }
  *alert = static_cast<DWORD>(InterlockedIncrement(&g_lastHandle));
  appendEntry(kAlertKey, L"Calls", entry + field(L"handle", *alert));
  const DWORD afterMs = readDword(kAlertKey, L"Callback.AfterMs", 0xFFFFFFFF);
  if (afterMs != 0xFFFFFFFF && callback != nullptr) {
    std::thread(callBack, callback, context, *alert, afterMs).detach();
  }
  return 0;
}

extern "C" DWORD WINAPI QvCloseVORPAlert(DWORD alert) {
  appendEntry(kAlertKey, L"Calls", L"QvCloseVORPAlert" + field(L"handle", alert));
  return 0;
}

extern "C" DWORD WINAPI QvShowVORPAlert2() { return ERROR_CALL_NOT_IMPLEMENTED; }
extern "C" DWORD WINAPI QvShowVORPAlert3() { return ERROR_CALL_NOT_IMPLEMENTED; }
extern "C" DWORD WINAPI QvShowInfovizNotification() { return ERROR_CALL_NOT_IMPLEMENTED; }
extern "C" DWORD WINAPI QvCloseInfovizNotification() { return ERROR_CALL_NOT_IMPLEMENTED; }
extern "C" DWORD WINAPI QvShowMetroToast() { return ERROR_CALL_NOT_IMPLEMENTED; }
