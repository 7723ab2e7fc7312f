// The logging context of the suite's platform layer (group "VORP", this deliverable's module),
// which the suite-library wrappers and the package reader record when they are made; it counts
// only when the logger has not been used yet (recorded once per process).
#pragma once

namespace Norvel {

void recordVorpLogContext();
// The same for the update manager's layer (group "UPDMGR").
void recordUpdMgrLogContext();

}  // namespace Norvel
