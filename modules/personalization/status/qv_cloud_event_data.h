// Cloud events: numbered values that travel with the status message to the updater. Their
// definitions are protected values below HKLM "SOFTWARE\Quorva\QWK\QvCloudEventData\<key>"
// (64-bit view); a definition's value is a literal (source 0), another registry value under
// HKLM (source 1) or an activity statistic of the lightweight library (source 2).
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/com_owners.h"
#include "suite/suite_com.h"

namespace Quorva::Platform::Metro {
struct MetroEventRecord;
}

// The surrogate helper's registry writer (it runs with the rights this process may lack).
using Norvel::IQvAdminPrivilegeOperationHelper;

// How a definition is written back: directly as protected values under HKLM, or through the
// surrogate helper; and whether this process may write directly (its token holds the enabled
// Administrators group). A test gives its own.
class CloudEventWriterPlatform {
 public:
  virtual ~CloudEventWriterPlatform() = default;
  virtual bool isElevated();
  // The registry writer of the surrogate helper (class {20966775-18A4-4299-B8E3-772C336B52A7},
  // local server, through its validating class factory).
  virtual HRESULT createRegistryWriter(IQvAdminPrivilegeOperationHelper** writer);
  virtual DWORD writeProtected(const wchar_t* keyPath, const wchar_t* valueName, DWORD type, const void* data,
                               DWORD size);
};

class CQvCloudEventData {
 public:
  static const wchar_t kRootKey[];  // "SOFTWARE\Quorva\QWK\QvCloudEventData\"

  // Loads the definition of `eventKey`; an object that could not be loaded is invalid.
  explicit CQvCloudEventData(int32_t eventKey);
  // A value event (source type 0) from a companion file; invalid when `text` is null.
  CQvCloudEventData(int32_t eventKey, uint32_t aggregationType, uint32_t forceUpload, const wchar_t* text);
  virtual ~CQvCloudEventData();
  CQvCloudEventData(const CQvCloudEventData&) = delete;
  CQvCloudEventData& operator=(const CQvCloudEventData&) = delete;

  // Every valid definition, in ascending numeric order of the subkey names: 0 (or 8).
  static DWORD LoadAllRegisteredData(std::vector<CQvCloudEventData*>& list);
  // Refreshes the value of a source 1 or 2 definition: 0, or 13.
  DWORD LoadDataFromSource();
  // Writes the definition back: 0, 13 for an invalid one, or the first failed write's error (the
  // other values are written all the same).
  DWORD Save();
  DWORD ExportToMetroMessageEventData(Quorva::Platform::Metro::MetroEventRecord* record) const;

  bool valid() const { return sourceType_ != -1; }
  int32_t sourceType() const { return sourceType_; }
  int32_t eventKey() const { return eventKey_; }
  uint32_t aggregationType() const { return aggregationType_; }
  uint32_t forceUpload() const { return forceUpload_; }
  const wchar_t* value() const { return value_.get(); }

  void setWriterPlatform(std::shared_ptr<CloudEventWriterPlatform> platform) { platform_ = std::move(platform); }
  // For a definition that is then saved.
  void setDefinition(int32_t sourceType, uint32_t aggregationType, uint32_t forceUpload, const wchar_t* value,
                     const wchar_t* first, const wchar_t* second);

  DWORD _WriteRegVaule(const wchar_t* keyPath, const wchar_t* valueName, const wchar_t* text);
  DWORD _WriteRegVaule(const wchar_t* keyPath, const wchar_t* valueName, DWORD number);
  DWORD _MyRegWriteValue(const wchar_t* keyPath, const wchar_t* valueName, DWORD type, const void* data, DWORD size);

 private:
  DWORD _LoadSource(int32_t eventKey);
  void setText(std::unique_ptr<wchar_t[]>& field, const wchar_t* text);

  int32_t sourceType_ = -1;
  int32_t eventKey_ = 0;
  uint32_t aggregationType_ = 0;
  uint32_t forceUpload_ = 0;
  std::unique_ptr<wchar_t[]> value_;
  std::unique_ptr<wchar_t[]> first_;   // source 1: key path; source 2: category path
  std::unique_ptr<wchar_t[]> second_;  // source 1: value name; source 2: data name
  Norvel::ComPtr<IQvAdminPrivilegeOperationHelper> helper_;
  bool probed_ = false;
  bool elevated_ = false;
  std::shared_ptr<CloudEventWriterPlatform> platform_;
};

// The key path of an event: false when the key's decimal text does not fit 10 units.
bool CloudEventKeyPath(int32_t eventKey, std::wstring& path);

class CAggregationData {
 public:
  // The 32-bit statistic of the lightweight library; 0 when unavailable.
  static uint32_t GetStatData(const wchar_t* categoryPath, const wchar_t* dataName);
};
