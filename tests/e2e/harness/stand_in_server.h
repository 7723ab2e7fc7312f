// The test back end (testbed/httpserver/server.py) for an end-to-end run: started on a free
// port of 127.0.0.1 at construction, stopped at destruction. Its answers are scripted per
// path and its records read back through its control requests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace E2E {

// One scripted answer; the last answer of a path repeats.
struct Answer {
  int status = 200;
  std::string body;     // UTF-8
  bool close = false;   // the connection is closed without an answer
  bool hang = false;    // no answer while the server runs
  std::vector<std::pair<std::string, std::string>> headers;
  bool noLength = false;      // no Content-Length: the body ends when the connection closes
  double delaySeconds = 0;    // the answer comes this late
  bool stallAfterHeaders = false;  // the status line and headers, then nothing while the server runs

  static Answer reply(int status, std::string body) { return Answer{status, std::move(body)}; }
  static Answer closed() { return Answer{200, "", true}; }
  static Answer hung() { return Answer{200, "", false, true}; }  // stalls before its headers
  static Answer stalledAfterHeaders(std::string body = "never sent") {
    Answer answer{200, std::move(body)};
    answer.stallAfterHeaders = true;
    return answer;
  }
  std::string json() const;
};

// The answers for one path (the request's target without its query).
struct Script {
  std::string path;
  std::vector<Answer> answers;
};

// One request the server received.
struct StandInRequest {
  std::string method;
  std::string target;  // path with its query
  std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
  std::string body;
  uint64_t epochMs = 0;        // arrival, milliseconds since the Unix epoch
  std::string tokenExpected;   // the verification token recomputed (after configure())
  // The first header of exactly this name.
  std::optional<std::string> header(const std::string& name) const;
};

class StandInServer {
 public:
  StandInServer();
  ~StandInServer();
  StandInServer(const StandInServer&) = delete;
  StandInServer& operator=(const StandInServer&) = delete;

  bool running() const { return port_ != 0; }
  const std::string& error() const { return error_; }  // why it is not running
  uint16_t port() const { return port_; }
  std::wstring url() const;  // http://127.0.0.1:PORT

  // Forgets records and scripts.
  bool reset();
  bool script(const Script& script);
  // The public-API key and secret, for recomputing each request's verification token.
  bool configure(const std::string& appKey, const std::string& secret);
  // What it received since the last reset, in order; nullopt when it could not be asked.
  std::optional<std::vector<StandInRequest>> requests() const;

 private:
  bool control(const char* method, const std::string& path, const std::string& body, std::string* answer) const;

  uint16_t port_ = 0;
  std::string error_;
};

// A loopback address at which nothing listens (a port just bound and let go).
std::wstring closedPortUrl();

}  // namespace E2E
