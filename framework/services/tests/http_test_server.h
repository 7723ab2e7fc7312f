// Test side of the test back end (testbed/httpserver): its address, scripted answers and
// the record of the requests it saw. Control traffic goes over a plain socket, so it never
// touches the connection caches under test.
#pragma once

#include <string>
#include <utility>
#include <vector>



namespace HttpTest {

struct Record {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  int clientPort = 0;
  std::string tokenExpected;  // empty when the server could not recompute it
  std::string header(const std::string& name) const;  // first value, case-insensitive
  bool hasHeader(const std::string& name) const;
};

class Server {
 public:
  Server();  // reads NORVEL_HTTP_PORT; available() is false without it
  bool available() const { return m_port != 0; }
  int port() const { return m_port; }
  std::wstring url(const std::wstring& path) const;  // http://127.0.0.1:port + path

  // Control calls; each returns the answer body ("" on failure).
  std::string control(const std::string& method, const std::string& path, const std::string& body);
  void reset();
  // `responsesJson` is a JSON array of answers (see server.py).
  void script(const std::string& path, const std::string& responsesJson);
  void config(const std::string& json);
  std::vector<Record> records();

 private:
  int m_port = 0;
};

// A loopback port that nobody listens on (bound and closed again).
int unusedLoopbackPort();

}  // namespace HttpTest

#define SKIP_WITHOUT_SERVER(server)                                               \
  if (!(server).available()) GTEST_SKIP() << "NORVEL_HTTP_PORT not set: run under run-with-server"
