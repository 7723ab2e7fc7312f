#include "holds.h"

#include <windows.h>

#include <utility>
#include <vector>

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

}  // namespace E2E::Holds
