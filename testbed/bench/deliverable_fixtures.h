// What the bench's rows of each deliverable need of the prefix, and the requests they time:
// the registry values, files and back-end answers of the deliverable's main job and end-to-end
// table (tools/main-job-*, tests/e2e/host_*_test.cpp), set for each host run and put back
// after it.
//
// Placeholders in registry texts, file paths and host options:
//   {temp}      a folder of the run's own (removed afterwards)
//   {stand-in}  the HTTP stand-in's base address, http://127.0.0.1:PORT
#pragma once

#include <string>
#include <vector>

#include "prefix_files.h"
#include "prefix_registry.h"
#include "stand_in_server.h"

namespace Bench {

struct Fixture {
  std::vector<E2E::RegValue> registry;
  std::vector<E2E::PrefixFile> files;
  std::vector<E2E::Script> standIn;  // the HTTP stand-in's answers by path
  bool securityCenter = false;       // the security center's service stand-in "wscsvc" runs
};

// A request the rows publish a thousand times at once, and what answers it.
struct Request {
  std::wstring topic;
  std::wstring payload;
  std::string answer;                // the topic the module answers on ("" : none)
  std::vector<std::wstring> before;  // host actions before the timed requests (placeholders allowed)
};

// The module's own timing record of its first request, read from its file log: a level-1 record
// whose text starts with `record` and goes on with "|<step>=<microseconds>" fields.
struct Breakdown {
  std::wstring record;  // "" : the deliverable has none
};

struct Deliverable {
  std::string name;      // the module's name in the host: its library's name without ".dll"
  Fixture fixture;
  std::vector<Request> requests;
  Breakdown breakdown;
  std::wstring library() const { return std::wstring(name.begin(), name.end()) + L".dll"; }
};

// The eight deliverables in the order of the bench's table.
std::vector<Deliverable> deliverables();

}  // namespace Bench
