/*
 * Loads the alert library and shows an alert through it, keeping the handle of the alert on screen
 * as the mark that another must wait. Texts and kind are set first, then ShowAlert lends them to
 * the library in one record, and the library answers later on its own thread through
 * AlertCallback, which clears the handle, stores the result and calls a hook. One lock covers this
 * shared state. CloseAlert leaves the lock before it calls the library, while ShowAlert keeps it
 * during the call.
 */
#include "alert_wrapper.h"

#include <cwchar>
#include <mutex>

#include "base/qv_registry.h"
#include "plan_events_log.h"
#include "runtime/checked_library.h"

namespace {

constexpr wchar_t kPlatformKey[] = L"SOFTWARE\\Quorva\\Platform";
constexpr wchar_t kLibraryName[] = L"qvpltalt.dll";
constexpr DWORD kPlatformFolderBytes = 520;
constexpr DWORD kAlertShown = ERROR_NOT_READY;  // 21

// The platform's folder with a trailing backslash: 0, or 1168 when the key or value is missing.
DWORD ReadPlatformInstallDir(std::wstring& folder) {
  // One element more than the 520 bytes offered to the query, 520 / 2 + 1 = 261, and all of it
  // zeroed, so a stored text without a terminator still ends inside the buffer.
  wchar_t buffer[kPlatformFolderBytes / sizeof(wchar_t) + 1] = L"";
  DWORD type = REG_NONE;
  DWORD size = kPlatformFolderBytes;
  DWORD status = QvRegQueryValue(HKEY_LOCAL_MACHINE, kPlatformKey, L"Install Dir", &type, buffer, &size,
                                 QV_REG_VIEW_64);
  if (status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND) return ERROR_NOT_FOUND;
  if (status != ERROR_SUCCESS) return status;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_INVALID_DATA;
  folder = buffer;
  if (folder.empty()) return ERROR_NOT_FOUND;
  if (folder.back() != L'\\') folder += L'\\';
  return 0;
}

// The library at `path`, held, trust-checked and loaded as one file: 0, the trust result (5) or
// the load's error.
DWORD loadTrusted(const std::wstring& path, Norvel::UniqueModule& library) {
  // Refused before the loader sees it: MAX_PATH counts the terminator, so the longest path let
  // through has 259 characters.
  if (path.size() >= MAX_PATH) return ERROR_FILENAME_EXCED_RANGE;
  library.reset(Norvel::loadCheckedLibrary(path.c_str()));
  if (!library) {
    // Read directly after the failed load, before another call can replace it; a zero becomes 126,
    // since the caller would take 0 for a loaded library.
    DWORD error = GetLastError();
    return error != 0 ? error : static_cast<DWORD>(ERROR_MOD_NOT_FOUND);
  }
  return 0;
}

// The width in pixels alone, or 0 when there is no screen device context; the default alert width
// then becomes 0 as well.
int screenResolution() {
  HDC screen = GetDC(nullptr);
  if (screen == nullptr) return 0;
  int width = GetDeviceCaps(screen, HORZRES);
  ReleaseDC(nullptr, screen);
  return width;
}

}  // namespace

DWORD LoadAlertLibrary(Norvel::UniqueModule& library, AlertLibraryEntries& entries) {
  library.reset();
  entries = AlertLibraryEntries{};
  std::wstring folder;
  // The result of this first try is dropped on purpose: an unreadable folder and a failed load
  // both leave the library empty, and that is what sends the search on to the host program's
  // folder.
  if (ReadPlatformInstallDir(folder) == 0) loadTrusted(folder + kLibraryName, library);
  if (!library) {
    wchar_t host[MAX_PATH] = L"";
    DWORD length = GetModuleFileNameW(nullptr, host, MAX_PATH);
    // A return of MAX_PATH means the path was cut off, so its last backslash could be the wrong
    // one; such a path counts as no folder.
    wchar_t* slash = length > 0 && length < MAX_PATH ? wcsrchr(host, L'\\') : nullptr;
    if (slash == nullptr) return ERROR_PATH_NOT_FOUND;  // 3
    // The range ends one past the backslash, so the separator stays: "C:\App\host.exe" gives
    // "C:\App\" and the library name can follow directly.
    DWORD status = loadTrusted(std::wstring(host, slash + 1) + kLibraryName, library);
    if (status != 0) return status;
  }
  HMODULE module = library.get();
  auto entry = [module](const char* name) { return reinterpret_cast<void*>(GetProcAddress(module, name)); };
  // All seven must resolve although three are bound below; the order matters, because the bindings
  // take indexes 0, 1 and 2.
  void* required[] = {entry("QvInitVORPAlert"),           entry("QvShowVORPAlert"),
                      entry("QvCloseVORPAlert"),          entry("QvShowVORPAlert2"),
                      entry("QvShowVORPAlert3"),          entry("QvShowInfovizNotification"),
                      entry("QvCloseInfovizNotification")};
  for (void* address : required) {
    if (address == nullptr) {
      DWORD error = GetLastError();
      library.reset();
      return error != 0 ? error : static_cast<DWORD>(ERROR_PROC_NOT_FOUND);
    }
  }
  // Filled aside and handed over after init succeeds, so a caller never holds entry points of a
  // library that was unloaded again; on failure its entries stay null.
  AlertLibraryEntries bound;
  bound.init = reinterpret_cast<QvInitVORPAlertFn>(required[0]);
  bound.show = reinterpret_cast<QvShowVORPAlertFn>(required[1]);
  bound.close = reinterpret_cast<QvCloseVORPAlertFn>(required[2]);
  DWORD status = bound.init();
  if (status != 0) {
    library.reset();
    return status;
  }
  entries = bound;
  return 0;
}

CAlertWrapper& CAlertWrapper::GetInstance() {
  static std::mutex creation;
  static CAlertWrapper* instance = nullptr;
  // Held through the whole construction, library load included, so a second thread waits here and
  // then gets the finished wrapper.
  std::lock_guard<std::mutex> guard(creation);
  // Lives to the end of the process, with its library: an alert may still report after the
  // module is gone.
  if (instance == nullptr) instance = new CAlertWrapper();
  return *instance;
}

// The load result is not passed on: after a failure the entries are null, and ShowAlert reports
// that as 120. The starting width is a quarter of the screen, 480 for 1920 pixels.
CAlertWrapper::CAlertWrapper() : screenWidth_(screenResolution()) {
  libraryLoaded_ = LoadAlertLibrary(library_, entries_) == 0;
  width_ = static_cast<uint16_t>(screenWidth_ / 4);
}

CAlertWrapper::CAlertWrapper(const AlertLibraryEntries& entries, int screenWidth)
    : libraryLoaded_(entries.show != nullptr), entries_(entries), screenWidth_(screenWidth) {
  width_ = static_cast<uint16_t>(screenWidth_ / 4);
}

// During destruction the virtual CloseAlert called by Reset resolves to this class's version; an
// override in a derived class no longer runs.
CAlertWrapper::~CAlertWrapper() { Reset(); }

void CAlertWrapper::CloseAlert() {
  DWORD handle = 0;
  QvCloseVORPAlertFn close = nullptr;
  {
    CQvLockGuard guard(&lock_);
    handle = handle_;
    // Taken and cleared in one locked step, so of two threads closing at once one gets the handle
    // and the other finds 0 and does nothing.
    handle_ = 0;
    close = entries_.close;
  }
  // Outside the lock: the library may wait for its own callback thread, which takes it.
  if (handle != 0 && close != nullptr) close(handle);
}

void CAlertWrapper::Reset() {
  CloseAlert();
  CQvLockGuard guard(&lock_);
  options_.clear();
  checkBoxes_.clear();
}

void CAlertWrapper::SetWidth(int32_t value) {
  int32_t width = 0;
  if (value > 0) {
    width = value;
  } else if (value == 0 || value < -100) {
    width = screenWidth_ / 4;
  } else {
    // The value is negative, so subtracting its product adds, and the 50 rounds to the nearest
    // pixel: -33 on a 1366 pixel screen gives (50 + 45078) / 100 = 451, where the exact share is
    // 450.78.
    width = (50 - value * screenWidth_) / 100;
  }
  CQvLockGuard guard(&lock_);
  width_ = static_cast<uint16_t>(width);
}

void CAlertWrapper::SetLanguage(const std::wstring& language) {
  CQvLockGuard guard(&lock_);
  language_ = language;
}

void CAlertWrapper::SetAlert(uint32_t kind, uint32_t variant, const std::wstring& title, const std::wstring& message,
                             const std::wstring& details, const std::wstring& recommendation,
                             const std::wstring& alertId) {
  CQvLockGuard guard(&lock_);
  selected_ = 0;
  // Both lists start empty for each new alert, so check boxes have to be set after this call and
  // before ShowAlert.
  options_.clear();
  checkBoxes_.clear();
  if (!alertId.empty()) alertId_ = alertId;
  kind_ = kind;
  variant_ = variant;
  title_ = title;
  message_ = message;
  details_ = details;
  recommendation_ = recommendation;
}

DWORD CAlertWrapper::ShowAlert() {
  // Held while the library shows: its callback thread waits until the handle is stored.
  CQvLockGuard guard(&lock_);
  if (handle_ != 0) return kAlertShown;
  // Rebuilt from zero for each alert, so reserved fields go out as 0. The pointers set below lead
  // into this object's own strings and lists and hold while those stay unchanged.
  record_ = QvVorpAlertRecord{};
  record_.alertId = alertId_.empty() ? nullptr : alertId_.c_str();
  record_.language = language_.c_str();
  record_.kind = kind_;
  record_.variant = variant_;
  record_.width = width_;
  record_.title = title_.c_str();
  record_.details = details_.c_str();
  record_.message = message_.c_str();
  record_.recommendation = recommendation_.c_str();
  record_.optionCount = static_cast<uint32_t>(options_.size());
  // An empty list goes out as null with count 0, because data() of an empty vector need not be
  // null.
  record_.options = options_.empty() ? nullptr : options_.data();
  record_.checkBoxCount = static_cast<uint32_t>(checkBoxes_.size());
  record_.checkBoxes = checkBoxes_.empty() ? nullptr : checkBoxes_.data();
  if (entries_.show == nullptr) {
    handle_ = 0;
    return ERROR_CALL_NOT_IMPLEMENTED;
  }
  DWORD result = entries_.show(&record_, &CAlertWrapper::AlertCallback, this, -1, &handle_);
  // Whatever the library may have written to the handle on failure is dropped, otherwise the next
  // ShowAlert would answer 21 for an alert that never appeared.
  if (result != 0) handle_ = 0;
  return result;
}

void WINAPI CAlertWrapper::AlertCallback(DWORD, DWORD status, const QvVorpAlertEvent* event, void* context) {
  // A report with a nonzero status changes nothing here: handle, result and check boxes stay as
  // they were and no hook runs.
  if (context == nullptr || status != 0) return;
  try {
    static_cast<CAlertWrapper*>(context)->onCallback(status, event);
  } catch (...) {
    // Nothing crosses into the library's thread.
  }
}

void CAlertWrapper::onCallback(DWORD, const QvVorpAlertEvent* event) {
  CQvLockGuard guard(&lock_);
  handle_ = 0;  // the alert is gone
  // A report without data still ends the alert and counts as a result; the selected result keeps
  // its value, 0 since SetAlert unless something was reported in between.
  if (event == nullptr) {
    OnAlertResult();
    return;
  }
  switch (event->kind) {
    case 0:
      selected_ = event->result;
      // States are matched by id and not by position: with boxes 1 and 2 and a report of id 2
      // alone, box 1 keeps its state. Unknown ids are ignored, and a null entry list ends the loop
      // at once whatever the count says.
      for (uint32_t i = 0; i < event->count && event->entries != nullptr; ++i) {
        for (QvVorpAlertCheckBox& box : checkBoxes_) {
          if (box.id == event->entries[i].id) box.state = event->entries[i].state;
        }
      }
      // The hooks run on the library's thread with the lock still held, after the result and the
      // states are stored.
      OnAlertResult();
      break;
    case 2:
      OnAlertAction();
      break;
    default:
      OnAlertEvent();
      break;
  }
}

DWORD CAlertWrapper::alertHandle() const {
  // Waits while ShowAlert is inside the library, so the answer is the handle after the show has
  // finished.
  CQvLockGuard guard(&lock_);
  return handle_;
}

uint32_t CAlertWrapper::selectedResult() const {
  CQvLockGuard guard(&lock_);
  return selected_;
}

uint16_t CAlertWrapper::width() const {
  CQvLockGuard guard(&lock_);
  return width_;
}

std::vector<QvVorpAlertCheckBox> CAlertWrapper::checkBoxes() const {
  CQvLockGuard guard(&lock_);
  return checkBoxes_;
}

void CAlertWrapper::setCheckBoxes(std::vector<QvVorpAlertCheckBox> boxes) {
  CQvLockGuard guard(&lock_);
  checkBoxes_ = std::move(boxes);
}

DWORD ShowOptionlessAlert(uint32_t kind, uint32_t variant, const std::wstring& title, const std::wstring& message,
                          const std::wstring& details, const std::wstring& recommendation,
                          const std::wstring& alertId) {
  CAlertWrapper& wrapper = CAlertWrapper::GetInstance();
  // Also empties the option and check-box lists, which is what makes the alert optionless.
  wrapper.SetAlert(kind, variant, title, message, details, recommendation, alertId);
  DWORD result = wrapper.ShowAlert();
  if (result != 0) Norvel::printLine(L"Display Optionless Alert Error");
  return result;
}
