// The sync result alert over the suite's alert library "qvpltalt.dll": the record it is given,
// the callback it reports through (from a thread of its own), and the one process-wide wrapper
// that shows at most one alert at a time.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/unique_handle.h"
#include "suite/qv_lock.h"

// An option of the alert (16 bytes); the sync alerts have none.
struct QvVorpAlertOption {
  uint64_t id;
  uint64_t value;
};
// A check box of the alert (24 bytes: id at 0, state at 16); the sync alerts have none.
struct QvVorpAlertCheckBox {
  uint64_t id;
  uint64_t reserved;
  uint64_t state;
};
static_assert(sizeof(QvVorpAlertOption) == 16 && sizeof(QvVorpAlertCheckBox) == 24, "the alert's list entries");

// The alert record (136 bytes, little-endian; texts are UTF-16, terminated).
struct QvVorpAlertRecord {
  const wchar_t* alertId;          // 0: the alert's GUID text, without braces
  const void* reserved0;           // 8
  const wchar_t* language;         // 16
  uint32_t kind;                   // 24
  uint32_t variant;                // 28
  uint16_t width;                  // 32: pixels
  uint8_t unused[6];               // 34
  const wchar_t* title;            // 40
  const void* reserved1;           // 48
  const wchar_t* details;          // 56
  const wchar_t* message;          // 64
  const wchar_t* recommendation;   // 72
  uint32_t optionCount;            // 80
  uint32_t padding0;               // 84
  QvVorpAlertOption* options;      // 88
  uint32_t checkBoxCount;          // 96
  uint32_t padding1;               // 100
  QvVorpAlertCheckBox* checkBoxes; // 104
  uint8_t reserved2[24];           // 112
};
static_assert(sizeof(QvVorpAlertRecord) == 136, "the alert record is 136 bytes");

// What the library reports when an alert ends: kind 0 a result (with the check boxes' states),
// 2 an action, others an event.
struct QvVorpAlertEvent {
  uint32_t kind;
  uint32_t result;
  uint32_t count;
  uint32_t padding;
  const QvVorpAlertCheckBox* entries;
};

using QvVorpAlertCallback = void(WINAPI*)(DWORD alert, DWORD status, const QvVorpAlertEvent* event, void* context);
using QvInitVORPAlertFn = DWORD(WINAPI*)();
using QvShowVORPAlertFn = DWORD(WINAPI*)(const QvVorpAlertRecord* record, QvVorpAlertCallback callback,
                                         void* context, LONG reserved, DWORD* alert);
using QvCloseVORPAlertFn = DWORD(WINAPI*)(DWORD alert);

// The entry points the wrapper calls.
struct AlertLibraryEntries {
  QvInitVORPAlertFn init = nullptr;
  QvShowVORPAlertFn show = nullptr;
  QvCloseVORPAlertFn close = nullptr;
};

// Loads "qvpltalt.dll" from the platform's folder (HKLM "SOFTWARE\Quorva\Platform" "Install
// Dir"), else from the host program's, only after its trust check; binds the seven entry points
// the wrapper needs present and initialises the library: 0, the trust result, the system error,
// or the library's. On failure nothing stays loaded.
DWORD LoadAlertLibrary(Norvel::UniqueModule& library, AlertLibraryEntries& entries);

class CAlertWrapper {
 public:
  // The process-wide wrapper (its library loaded once; a failed load is not retried).
  static CAlertWrapper& GetInstance();

  // Over given entry points and screen width (a test's); no library is loaded.
  CAlertWrapper(const AlertLibraryEntries& entries, int screenWidth);
  virtual ~CAlertWrapper();
  CAlertWrapper(const CAlertWrapper&) = delete;
  CAlertWrapper& operator=(const CAlertWrapper&) = delete;

  // The event hooks (nothing here): other events; a result; an action; unused.
  virtual void OnAlertEvent() {}
  virtual void OnAlertResult() {}
  virtual void OnAlertAction() {}
  virtual void OnAlertReserved() {}
  // Closes the alert shown, if any.
  virtual void CloseAlert();

  // Closes the alert shown and empties the option and check-box lists.
  void Reset();
  // > 0: pixels; 0 or below -100: a quarter of the screen; -100 to -1: that percentage of the
  // screen, rounded. Kept in 16 bits.
  void SetWidth(int32_t value);
  void SetLanguage(const std::wstring& language);
  // Shows the alert as set: 0; 21 while one is shown; 120 without the library; the library's
  // error.
  DWORD ShowAlert();
  // Sets what ShowAlert shows (an empty id keeps the one set before).
  void SetAlert(uint32_t kind, uint32_t variant, const std::wstring& title, const std::wstring& message,
                const std::wstring& details, const std::wstring& recommendation, const std::wstring& alertId);

  // The library's report; the context is the wrapper.
  static void WINAPI AlertCallback(DWORD alert, DWORD status, const QvVorpAlertEvent* event, void* context);

  // For tests and records.
  DWORD alertHandle() const;
  uint32_t selectedResult() const;
  uint16_t width() const;
  std::vector<QvVorpAlertCheckBox> checkBoxes() const;
  void setCheckBoxes(std::vector<QvVorpAlertCheckBox> boxes);

 private:
  CAlertWrapper();
  void onCallback(DWORD status, const QvVorpAlertEvent* event);

  // Guards everything below: the callback thread and the handler both write the handle and the
  // result.
  mutable CQvLock lock_;
  Norvel::UniqueModule library_;
  bool libraryLoaded_ = false;
  AlertLibraryEntries entries_;
  int screenWidth_ = 0;
  std::wstring alertId_;
  std::wstring language_ = L"EN";
  uint32_t kind_ = 0;
  uint32_t variant_ = 1;
  std::wstring title_;
  std::wstring message_;
  std::wstring details_;
  std::wstring recommendation_;
  uint16_t width_ = 0;
  QvVorpAlertRecord record_{};
  DWORD handle_ = 0;
  std::vector<QvVorpAlertOption> options_;
  std::vector<QvVorpAlertCheckBox> checkBoxes_;
  uint32_t selected_ = 0;
};

// Shows an alert without options: 0, or the wrapper's error after printing "Display Optionless
// Alert Error".
DWORD ShowOptionlessAlert(uint32_t kind, uint32_t variant, const std::wstring& title, const std::wstring& message,
                          const std::wstring& details, const std::wstring& recommendation,
                          const std::wstring& alertId);
