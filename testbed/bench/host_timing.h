// Timed runs of modhost.exe for the bench's deliverable rows.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace Bench {

// A figure of one run, or why there is none (with what the host printed).
struct Timed {
  bool ok = false;
  double ms = 0;
  size_t served = 0;  // timedRequests: the requests answered (or delivered, without an answer topic)
  bool cut = false;   // timedRequests: the run was ended at its limit, before serving had ended
  std::string problem;
};

// The whole process of a host run that ends by itself with exit code 0 (its last line the
// `exit` line): from its start to its end. With `module`, that module's DestroyModule returned 0.
Timed timedProcess(const std::vector<std::wstring>& arguments, const std::string& module = "");

// What a run of requests watches for: `count` requests on `topic` published at once after the
// host's "Bench.Start" message, each delivered to `module` and, with an `answer` topic, answered
// by it on that topic.
struct RequestWatch {
  std::string module;
  std::string topic;
  std::string answer;
  size_t count = 0;
};

// The host run of `arguments` (which publish "Bench.Start", then the requests) goes on until the
// last request was delivered and, with an answer topic, the last answer came (a module whose
// queue refused some requests answers fewer: then once no answer came for a while), at most
// kServingLimitMs after "Bench.Start" (a slow module serves fewer); ms is the time from
// "Bench.Start" to the last delivery or answer, divided by the requests served. The run is then
// ended through --until-event.
Timed timedRequests(std::vector<std::wstring> arguments, const RequestWatch& watch);
constexpr unsigned kServingLimitMs = 2000;

// A run whose `arguments` publish requests at once and end at once: the time from the host's
// `publish` line of the last requests to the return of `module`'s DestroyModule, from the host's
// own "ms" fields.
Timed timedStop(const std::vector<std::wstring>& arguments, const std::string& module);

}  // namespace Bench
