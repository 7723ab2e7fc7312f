// Runs modhost.exe as a child process and reads back its output lines (one JSON object
// each), for the tests of the host and the end-to-end tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "rapidjson/document.h"

namespace HostRun {

struct Line {
  std::string text;
  std::shared_ptr<rapidjson::Document> json;
  std::string str(const char* key) const;      // "" when missing
  uint64_t num(const char* key) const;         // 0 when missing
  bool has(const char* key) const { return json->HasMember(key); }
  bool is(const char* event) const { return str("event") == event; }
};

struct Result {
  int exitCode = -1;
  bool finished = false;  // false: killed at the test's time limit
  std::vector<Line> lines;
  std::string rawErrors;
  // Lines with this event, and optionally this value of one string key.
  std::vector<Line> events(const char* event, const char* key = nullptr, const std::string& value = "") const;
  std::string dump() const;  // for failure messages
};

// Arguments as the host receives them (quoted here by the CommandLineToArgvW rules).
Result runHost(const std::vector<std::wstring>& arguments, unsigned limitMs = 60000);

std::string narrow(const std::wstring& text);

}  // namespace HostRun
