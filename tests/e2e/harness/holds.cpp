#include "holds.h"

#include <windows.h>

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

}  // namespace E2E::Holds
