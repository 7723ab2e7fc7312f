// The module's facade: the default-app decisions the handlers ask for, and the product
// helper that opens a URL in the product's container window. It holds only the program starter
// it was given, so any thread may use it.
#pragma once

#include <cstdint>
#include <memory>

#include "runtime/program_starter.h"

namespace Norvel {

class PlanActionsApi {
 public:
  // `starter` starts the sync program (empty: the framework's real starter).
  explicit PlanActionsApi(std::shared_ptr<ProgramStarter> starter = nullptr);
  virtual ~PlanActionsApi();
  // 87 for a null URL (no helper made); else the code of the helper's creation (with its trust
  // check), of its dispatch look-up or of the call "OpenUrlInContainer" (URL, extra argument;
  // a null extra argument is an empty string). The calling thread must have COM initialised.
  virtual uint32_t OpenUrlInContainer(const wchar_t* url, const wchar_t* extra);
  // The argument is not used. True when the sync program was started.
  virtual bool RequestDSA(unsigned char unused);
  // A default-app request should be offered: "TQJ" installed, the feature on, and the product
  // not the default app.
  virtual bool NeedTriggerDSA();

 private:
  std::shared_ptr<ProgramStarter> starter_;
};

}  // namespace Norvel
