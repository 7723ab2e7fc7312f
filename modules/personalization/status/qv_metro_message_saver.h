// The status message saver: in the service context only, fills the status message from the
// protection state, writes the current file pair, and starts the suite's updater
// ("<program files>\Quorvanet\agent\QvUpdate.exe") with "/metroupload" to upload it, unless
// nothing relevant changed since the previous message or an upload task already runs (then
// that task is signalled through the upload-task event).
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "runtime/program_starter.h"
#include "status/qv_metro_message.h"
#include "status/qv_product_status.h"
#include "suite/qv_zdq_tour_settings.h"

namespace Quorva::Platform::Metro {

// The saver's calls on the process and the machine (a test gives its own).
class MetroSaverPlatform {
 public:
  virtual ~MetroSaverPlatform() = default;
  virtual std::wstring commandLine();
  // The process token's user is LocalSystem.
  virtual bool isLocalSystem();
  // "Global\{F13F884F-F04E-4729-8449-3835EFAEBCF3}_uninstall" exists.
  virtual bool uninstalling();
  // The program-files folder; empty when it cannot be determined.
  virtual std::wstring programFilesFolder();
  // The framework's program starter, through which the updater is checked and started.
  virtual std::shared_ptr<Norvel::ProgramStarter> starter();
};

// The upload-task event "Global//{9A686AE0-CC32-4A4E-8ADC-961CE2E26CBF}" (the name as written):
// made by the first of the suite's upload tasks, signalled by the next.
class CQvMetroSingleton {
 public:
  static const wchar_t kEventName[];
  CQvMetroSingleton();
  bool IsAnotherInstance() const { return another_; }
  void Signal();

 private:
  Norvel::UniqueHandle event_;
  bool another_ = true;
};

class CQvMetroCommon {
 public:
  // Starts the trusted updater with these arguments (each one argument), or signals the upload
  // task that runs.
  static bool _SpawnQvUpdate(const std::vector<std::wstring>& arguments, MetroSaverPlatform& platform);
};

class CQvMetroMessageSaver {
 public:
  static CQvMetroMessageSaver& GetInstance();

  explicit CQvMetroMessageSaver(std::shared_ptr<MetroSaverPlatform> platform = nullptr,
                                ProductStatusSources sources = {});
  CQvMetroMessageSaver(const CQvMetroMessageSaver&) = delete;
  CQvMetroMessageSaver& operator=(const CQvMetroMessageSaver&) = delete;

  // The saver may work now: the service context, and no uninstallation running.
  bool Initialize();
  // True only when the updater was started (or a running upload task was signalled).
  bool Save(const MetroStatusInput& input);
  bool SaveAndLaunch();
  // The partner's switches: the flexible-SKU package (offset 1732) and the awareness tour being on
  // (offset 1736).
  void FillPartnerFlags(MetroRecord& record);

  CQvMetroMessageEx* message() { return message_.get(); }
  // "/metroupload 2", "/forceupload" or LocalSystem.
  static bool InServiceContext(MetroSaverPlatform& platform);

 private:
  std::shared_ptr<MetroSaverPlatform> platform_;
  ProductStatusSources sources_;
  bool initialized_ = false;
  std::unique_ptr<CQvMetroMessageEx> message_;
  MetroStatusInput lastInput_;
  // The awareness tour's settings of the partner, read for every message.
  QvZDQAwarenessTour::CQvZDQTourSettings tour_;
};

}  // namespace Quorva::Platform::Metro
