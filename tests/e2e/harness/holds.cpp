#include "holds.h"

#include <windows.h>

#include <utility>
#include <vector>

#include <sddl.h>

#include "base/suite_events.h"
#include "base/unique_handle.h"
#include "norvel_test/mutex_owner.h"

namespace E2E::Holds {

Take mutex(std::wstring name) {
  return [name]() -> std::shared_ptr<void> {
    auto owner = std::make_shared<NorvelTest::MutexOwner>(name);
    if (!owner->owned()) return nullptr;
    return owner;
  };
}

Take openFile(std::wstring path) {
  return [path]() -> std::shared_ptr<void> {
    auto file = std::make_shared<Norvel::UniqueFileHandle>(CreateFileW(
        path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!*file) return nullptr;
    return file;
  };
}

Take openFileUnshared(std::wstring path) {
  return [path]() -> std::shared_ptr<void> {
    auto file = std::make_shared<Norvel::UniqueFileHandle>(
        CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!*file) return nullptr;
    return file;
  };
}

Take running(std::wstring commandLine) {
  return [commandLine]() -> std::shared_ptr<void> {
    std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
    line.push_back(L'\0');
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
      return nullptr;
    }
    Norvel::UniqueHandle thread(process.hThread);
    auto held = std::shared_ptr<Norvel::UniqueHandle>(new Norvel::UniqueHandle(process.hProcess),
                                                      [](Norvel::UniqueHandle* handle) {
                                                        TerminateProcess(handle->get(), 0);
                                                        WaitForSingleObject(handle->get(), 5000);
                                                        delete handle;
                                                      });
    Sleep(300);  // until it runs and shows in the process list
    return held;
  };
}

namespace {

// The event, made with the access list `sddl` (its owner too, when the text names one).
std::shared_ptr<void> madeEvent(const std::wstring& name, bool manualReset, const wchar_t* sddl,
                                std::shared_ptr<bool> signalled) {
  Norvel::UniqueLocalMem<void> descriptor;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1,
                                                            reinterpret_cast<PSECURITY_DESCRIPTOR*>(descriptor.put()),
                                                            nullptr)) {
    return nullptr;
  }
  SECURITY_ATTRIBUTES security{sizeof(security), descriptor.get(), FALSE};
  HANDLE made = CreateEventW(&security, manualReset, FALSE, name.c_str());
  if (made == nullptr) return nullptr;
  return std::shared_ptr<Norvel::UniqueHandle>(new Norvel::UniqueHandle(made), [signalled](Norvel::UniqueHandle* event) {
    if (signalled) *signalled = WaitForSingleObject(event->get(), 0) == WAIT_OBJECT_0;
    delete event;
  });
}

}  // namespace

Take foreignEvent(std::wstring name, bool manualReset, std::shared_ptr<bool> signalled) {
  return [=]() -> std::shared_ptr<void> {
    return madeEvent(name, manualReset, L"O:S-1-5-21-1004336348-1177238915-682003330-1001D:(A;;GA;;;WD)", signalled);
  };
}

Take event(std::wstring name, bool manualReset, std::shared_ptr<bool> signalled) {
  return [=]() -> std::shared_ptr<void> {
    return madeEvent(name, manualReset, Norvel::kSuiteEventAccess, signalled);
  };
}

namespace {

class UserValue {
 public:
  UserValue(std::wstring key, std::wstring name) : key_(std::move(key)), name_(std::move(name)) {
    DWORD size = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, key_.c_str(), name_.c_str(), RRF_RT_ANY | RRF_NOEXPAND, &type_, nullptr,
                     &size) == ERROR_SUCCESS) {
      bytes_.resize(size);
      existed_ = RegGetValueW(HKEY_CURRENT_USER, key_.c_str(), name_.c_str(), RRF_RT_ANY | RRF_NOEXPAND, &type_,
                              bytes_.data(), &size) == ERROR_SUCCESS;
      bytes_.resize(size);
    }
  }
  ~UserValue() {
    if (existed_) {
      RegSetKeyValueW(HKEY_CURRENT_USER, key_.c_str(), name_.c_str(), type_, bytes_.data(),
                      static_cast<DWORD>(bytes_.size()));
    } else {
      RegDeleteKeyValueW(HKEY_CURRENT_USER, key_.c_str(), name_.c_str());
    }
  }
  UserValue(const UserValue&) = delete;
  UserValue& operator=(const UserValue&) = delete;

 private:
  std::wstring key_, name_;
  bool existed_ = false;
  DWORD type_ = 0;
  std::vector<BYTE> bytes_;
};

}  // namespace

Take userDword(std::wstring key, std::wstring name, DWORD value) {
  return [key, name, value]() -> std::shared_ptr<void> {
    auto saved = std::make_shared<UserValue>(key, name);
    if (RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str(), REG_DWORD, &value, sizeof value) !=
        ERROR_SUCCESS) {
      return nullptr;
    }
    return saved;
  };
}

namespace {

bool waitForState(SC_HANDLE service, DWORD state) {
  for (int i = 0; i < 100; ++i) {
    SERVICE_STATUS status{};
    if (!QueryServiceStatus(service, &status)) return false;
    if (status.dwCurrentState == state) return true;
    Sleep(100);
  }
  return false;
}

}  // namespace

Take service(std::wstring name, std::wstring commandLine, bool start) {
  return [=]() -> std::shared_ptr<void> {
    Norvel::UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager) return nullptr;
    auto made = std::shared_ptr<Norvel::UniqueServiceHandle>(
        new Norvel::UniqueServiceHandle(CreateServiceW(manager.get(), name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                                                       SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                                       SERVICE_ERROR_IGNORE, commandLine.c_str(), nullptr, nullptr,
                                                       nullptr, nullptr, nullptr)),
        [](Norvel::UniqueServiceHandle* service) {
          if (*service) {
            SERVICE_STATUS status{};
            if (ControlService(service->get(), SERVICE_CONTROL_STOP, &status)) waitForState(service->get(), SERVICE_STOPPED);
            DeleteService(service->get());
          }
          delete service;
        });
    if (!*made) return nullptr;
    if (start && (!StartServiceW(made->get(), 0, nullptr) || !waitForState(made->get(), SERVICE_RUNNING))) return nullptr;
    return made;
  };
}

}  // namespace E2E::Holds
