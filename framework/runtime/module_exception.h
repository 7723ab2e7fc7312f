// The exception of the module runtime: thrown only when a bus binding or a library cannot be
// made, and caught where the object is created.
#pragma once

#include <stdexcept>
#include <string>

namespace Norvel {

class ModuleException : public std::runtime_error {
 public:
  explicit ModuleException(const std::string& text = std::string())
      : std::runtime_error(text.empty() ? std::string("Unknown exception") : text) {}
  ~ModuleException() override = default;
};

}  // namespace Norvel
