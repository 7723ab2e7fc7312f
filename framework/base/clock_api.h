// The wall clock as the scheduling code sees it: seconds since 1970 (UTC). Local dates come from
// the C runtime's local time (the machine's zone). Tests hand the scheduling code a clock of
// their own to fix "now".
#pragma once

#include <cstdint>
#include <ctime>

namespace Norvel {

class ClockAPI {
 public:
  virtual ~ClockAPI() = default;
  virtual int64_t now() const { return static_cast<int64_t>(_time64(nullptr)); }

  // The clock of the machine.
  static const ClockAPI& system() {
    static const ClockAPI clock;
    return clock;
  }
};

}  // namespace Norvel
