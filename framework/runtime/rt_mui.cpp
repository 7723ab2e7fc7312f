#include "runtime/rt_mui.h"

#include <knownfolders.h>
#include <shlobj.h>

#include <mutex>

#include "base/unique_handle.h"
#include "runtime/checked_library.h"

namespace Norvel {

namespace {

const char* const kEntryNames[RtMuiImpl::EntryCount] = {
    "RtMUIGetMappedLocale", "RtMUILoadLibrary",    "RtMUILoadLibraryEx", "RtMUILoadLibraryImpl", "RtMUILoadString",
    "RtMUILoadStringEx",    "RtMUIFindResource",   "RtMUIFindResourceEx", "RtMUILoadImage",      "RtMUILoadImageEx",
    "RtMUILoadBitmap",      "RtMUILoadBitmapEx",   "RtMUILoadIcon",      "RtMUILoadIconEx"};

std::mutex g_pathLock;
wchar_t g_configuredPath[MAX_PATH] = L"";

template <typename Fn>
Fn entryOf(RtMuiImpl::Entry which) {
  return reinterpret_cast<Fn>(rtMui().entry(which));
}

}  // namespace

RtMuiImpl::RtMuiImpl(const std::wstring& path) {
  status_ = path.empty() ? static_cast<uint32_t>(ERROR_PATH_NOT_FOUND) : bind(path);
}

HMODULE RtMuiImpl::openLibrary(const std::wstring& path) { return loadCheckedLibrary(path.c_str(), 0); }

uint32_t RtMuiImpl::bind(const std::wstring& path) {
  uint32_t status = load(path);
  if (status != 0) return status;
  for (int i = 0; i < EntryCount; ++i) {
    entries_[i] = reinterpret_cast<void*>(GetProcAddress(module_.get(), kEntryNames[i]));
    if (!entries_[i]) {
      DWORD error = GetLastError();
      return error ? error : ERROR_PROC_NOT_FOUND;
    }
  }
  return 0;
}

std::wstring RtMuiImpl::defaultPath() {
  Norvel::UniqueCoTaskMem<wchar_t> common;
  std::wstring path;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_ProgramFilesCommon, 0, nullptr, common.put())) && common) {
    path = std::wstring(common.get()) + L"\\Quorva\\Platform\\QvRtMui.dll";
  }
  return path.size() < MAX_PATH ? path : std::wstring();
}

RtMuiImpl& rtMui() {
  static RtMuiImpl* instance = [] {
    std::wstring configured;
    {
      std::lock_guard<std::mutex> guard(g_pathLock);
      configured = g_configuredPath;
    }
    static RtMuiImpl impl(configured.empty() ? RtMuiImpl::defaultPath() : configured);
    return &impl;
  }();
  return *instance;
}

bool rtMuiSetLibraryPath(const wchar_t* path) {
  if (!path) return false;
  std::lock_guard<std::mutex> guard(g_pathLock);
  return wcscpy_s(g_configuredPath, path) == 0;
}

bool rtMuiIsAvailable() { return rtMui().isUsable(); }

LANGID rtMuiGetMappedLocale() {
  if (!rtMui().isUsable()) return 1033;
  auto fn = entryOf<LANGID (*)()>(RtMuiImpl::GetMappedLocale);
  return fn ? fn() : 0;
}

HMODULE rtMuiLoadLibrary(const wchar_t* name) { return rtMuiLoadLibraryEx(name, nullptr, 0); }

HMODULE rtMuiLoadLibraryEx(const wchar_t* name, HANDLE file, DWORD flags) {
  if (!rtMui().isUsable()) return loadResourceLibrary(name);
  // The bound library picks the file of the language; it is mapped as data all the same.
  auto fn = entryOf<HMODULE (*)(const wchar_t*, HANDLE, DWORD, DWORD)>(RtMuiImpl::LoadLibraryEx_);
  DWORD dataFlags = (flags & ~static_cast<DWORD>(LOAD_WITH_ALTERED_SEARCH_PATH | DONT_RESOLVE_DLL_REFERENCES)) |
                    kResourceLibraryFlags;
  return fn ? fn(name, file, dataFlags, 0) : nullptr;
}

int rtMuiLoadString(HMODULE module, UINT id, wchar_t* buffer, int size, LANGID language) {
  if (!rtMui().isUsable()) return LoadStringW(module, id, buffer, size);
  if (language) {
    auto fn = entryOf<int (*)(HMODULE, UINT, wchar_t*, int, LANGID, DWORD)>(RtMuiImpl::LoadStringEx);
    return fn ? fn(module, id, buffer, size, language, 0) : 0;
  }
  auto fn = entryOf<int (*)(HMODULE, UINT, wchar_t*, int, DWORD)>(RtMuiImpl::LoadString_);
  return fn ? fn(module, id, buffer, size, 0) : 0;
}

HRSRC rtMuiFindResource(HMODULE module, const wchar_t* name, const wchar_t* type, LANGID language) {
  if (!rtMui().isUsable()) return FindResourceW(module, name, type);
  if (language) {
    auto fn = entryOf<HRSRC (*)(HMODULE, const wchar_t*, const wchar_t*, LANGID, DWORD)>(RtMuiImpl::FindResourceEx_);
    return fn ? fn(module, name, type, language, 0) : nullptr;
  }
  auto fn = entryOf<HRSRC (*)(HMODULE, const wchar_t*, const wchar_t*, DWORD)>(RtMuiImpl::FindResource_);
  return fn ? fn(module, name, type, 0) : nullptr;
}

HANDLE rtMuiLoadImage(HINSTANCE module, const wchar_t* name, UINT type, int cx, int cy, UINT flags, LANGID language) {
  if (!rtMui().isUsable()) return LoadImageW(module, name, type, cx, cy, flags);
  if (language) {
    auto fn = entryOf<HANDLE (*)(HINSTANCE, const wchar_t*, UINT, int, int, UINT, LANGID, DWORD)>(
        RtMuiImpl::LoadImageEx);
    return fn ? fn(module, name, type, cx, cy, flags, language, 0) : nullptr;
  }
  auto fn = entryOf<HANDLE (*)(HINSTANCE, const wchar_t*, UINT, int, int, UINT, DWORD)>(RtMuiImpl::LoadImage_);
  return fn ? fn(module, name, type, cx, cy, flags, 0) : nullptr;
}

HBITMAP rtMuiLoadBitmap(HINSTANCE module, const wchar_t* name, LANGID language) {
  if (!rtMui().isUsable()) return LoadBitmapW(module, name);
  if (language) {
    auto fn = entryOf<HBITMAP (*)(HINSTANCE, const wchar_t*, LANGID, DWORD)>(RtMuiImpl::LoadBitmapEx);
    return fn ? fn(module, name, language, 0) : nullptr;
  }
  auto fn = entryOf<HBITMAP (*)(HINSTANCE, const wchar_t*, DWORD)>(RtMuiImpl::LoadBitmap_);
  return fn ? fn(module, name, 0) : nullptr;
}

HICON rtMuiLoadIcon(HINSTANCE module, const wchar_t* name, LANGID language) {
  if (!rtMui().isUsable()) return LoadIconW(module, name);
  if (language) {
    auto fn = entryOf<HICON (*)(HINSTANCE, const wchar_t*, LANGID, DWORD)>(RtMuiImpl::LoadIconEx);
    return fn ? fn(module, name, language, 0) : nullptr;
  }
  auto fn = entryOf<HICON (*)(HINSTANCE, const wchar_t*, DWORD)>(RtMuiImpl::LoadIcon_);
  return fn ? fn(module, name, 0) : nullptr;
}

}  // namespace Norvel
