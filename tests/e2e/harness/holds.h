// What a row's test process can hold while the host runs (HostCase::holds).
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace E2E::Holds {

using Take = std::function<std::shared_ptr<void>()>;

// The named mutex, owned while held (by a thread of its own, as a mutex belongs to a thread).
Take mutex(std::wstring name);
// The file, open for reading with read and write sharing only: others can read it and write
// into it, not delete or replace it.
Take openFile(std::wstring path);

}  // namespace E2E::Holds
