// The bench's rows of the eight deliverables, each beside its reference (host runs, best of
// several rounds taken in turn):
// - lifecycle: modhost.exe with the deliverable and the settings manager against modhost.exe
//   with the settings manager alone (whole processes, no traffic);
// - each main request: per request over a thousand published at once, against the probe's echo
//   of the same payload through the same host;
// - stop after load: from the host's publish line of a thousand queued requests to the return
//   of DestroyModule, against the probe's stop with a thousand queued echoes.
#pragma once

#include <cstddef>
#include <string>

namespace Bench {

struct DeliverableOptions {
  std::string only;            // the rows of this deliverable only ("" : all)
  size_t requests = 1000;      // published at once per request row
  int lifecycleRounds = 4;
  int requestRounds = 3;
  int stopRounds = 2;
  double rowBudgetSeconds = 8;  // a row takes a further round only while it fits into this (two at least)
};

// Prints the rows; false when no deliverable has the name asked for or the prefix cannot be used
// (every row then says why).
bool deliverableRows(const DeliverableOptions& options);

}  // namespace Bench
